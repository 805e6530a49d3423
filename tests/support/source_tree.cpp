// The paths come from the build (compile definitions of this file alone, so that the other test
// sources compile the same in every checkout and the compiler cache serves them all).
#include "support/source_tree.h"

namespace kestrum::test {

std::filesystem::path fixtures_dir() { return KESTRUM_FIXTURES_DIR; }
std::filesystem::path fuzz_corpus_dir() { return KESTRUM_FUZZ_CORPUS_DIR; }

}  // namespace kestrum::test
