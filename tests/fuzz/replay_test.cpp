// Replays each fuzz target's committed corpus (tests/fuzz/corpus/<target>/).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_targets.h"
#include "support/source_tree.h"
#include "support/temp_home.h"

namespace kestrum {
namespace {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"json_reader", fuzz::json_reader},
    {"spill_reader", fuzz::spill_reader},
    {"log_lines", fuzz::log_lines},
};

TEST(FuzzCorpus, ReplaysWithoutFailure) {
  for (const Target& t : kTargets) {
    const std::filesystem::path dir = test::fuzz_corpus_dir() / t.name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string bytes = test::read_file(entry.path());
      SCOPED_TRACE(entry.path().string());
      t.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
    EXPECT_GT(inputs, 0) << t.name;
  }
}

}  // namespace
}  // namespace kestrum
