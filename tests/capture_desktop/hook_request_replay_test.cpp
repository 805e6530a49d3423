// Replays the committed corpus of the loopback API's fuzz target (tests/fuzz/corpus/hook_request/).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_targets.h"
#include "support/source_tree.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

TEST(FuzzCorpus, HookRequestReplaysWithoutFailure) {
  const std::filesystem::path dir = test::fuzz_corpus_dir() / "hook_request";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = test::read_file(entry.path());
    SCOPED_TRACE(entry.path().string());
    fuzz::hook_request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace kestrum::capture
