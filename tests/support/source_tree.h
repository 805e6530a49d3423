// The committed test data of this checkout, as the test program sees its path (under wine the
// build machine's root folder is the drive Z:).
#pragma once

#include <filesystem>

namespace kestrum::test {

// tests/fixtures
std::filesystem::path fixtures_dir();
// tests/fuzz/corpus, one folder per fuzz target
std::filesystem::path fuzz_corpus_dir();

}  // namespace kestrum::test
