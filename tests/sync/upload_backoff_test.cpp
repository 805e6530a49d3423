// The upload backoff on its own: skipped opportunities per failure count, the jitter's range, and
// what a success or a skipped opportunity does.
#include "sync/upload_backoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrum::sync {
namespace {

TEST(UploadBackoff, SkipsGrowToTheCapWithJitterUpToHalfTheBase) {
  const std::uint64_t bases[] = {2, 4, 8, 16, 20, 20, 20};
  UploadBackoff plain, jittered;
  for (std::uint64_t base : bases) {
    plain.failed(platform::WallTime{1765944306, 0});
    EXPECT_EQ(plain.skip_ticks, base);
    jittered.failed(platform::WallTime{1765944306, 999999999});
    EXPECT_GE(jittered.skip_ticks, base);
    EXPECT_LE(jittered.skip_ticks, base + base / 2);
  }
  EXPECT_EQ(plain.failures, 7u);
  EXPECT_EQ(backoff_jitter(20, platform::WallTime{-1, 999999999}), 0u);  // before 1970
  EXPECT_EQ(backoff_jitter(20, platform::WallTime{5, 23}), 23u % 11u);

  UploadBackoff saturated;
  saturated.failures = std::numeric_limits<std::uint32_t>::max();
  saturated.failed(platform::WallTime{});
  EXPECT_EQ(saturated.failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturated.skip_ticks, 20u);
}

TEST(UploadBackoff, OpportunitiesCountDownAndAResetClearsAll) {
  UploadBackoff b;
  EXPECT_TRUE(b.take_opportunity());
  b.failed(platform::WallTime{});  // 2 to skip
  EXPECT_FALSE(b.take_opportunity());
  EXPECT_FALSE(b.take_opportunity());
  EXPECT_TRUE(b.take_opportunity());
  b.failed(platform::WallTime{});
  b.reset();
  EXPECT_EQ(b.failures, 0u);
  EXPECT_TRUE(b.take_opportunity());
}

}  // namespace
}  // namespace kestrum::sync
