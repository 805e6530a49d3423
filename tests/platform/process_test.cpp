// The limit on open descriptors: start-up raises the soft limit to the hard one.
#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kestrum::platform {
namespace {

#ifdef _WIN32

TEST(DescriptorLimit, WindowsSetsNone) {
  EXPECT_FALSE(descriptor_limit());
  EXPECT_FALSE(raise_descriptor_limit());
}

#else

TEST(DescriptorLimit, SoftLimitGoesUpToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_NE(before.rlim_max, RLIM_INFINITY);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(descriptor_limit(), lowered.rlim_cur);

  EXPECT_EQ(raise_descriptor_limit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // Already at the hard limit: nothing changes.
  EXPECT_EQ(raise_descriptor_limit(), before.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

#endif

}  // namespace
}  // namespace kestrum::platform
