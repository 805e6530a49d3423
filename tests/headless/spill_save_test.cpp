// The headless agent's spill file: written, read back, removed.
#include "headless/spill_save.h"

#include <gtest/gtest.h>

#include "core/outbox.h"
#include "support/env.h"
#include "support/records.h"
#include "support/temp_home.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using kestrum::test::session_records;

TEST(HeadlessSpill, WritesReadsBackAndRemoves) {
  kestrum::test::TempHome home;
  const fs::path file = home.data_dir() / "pending-upload.json";
  ASSERT_TRUE(headless_save_spill({}));  // nothing there, nothing to do
  EXPECT_FALSE(fs::exists(file));

  std::vector<core::AiSessionOut> one = session_records(1);
  one[0].tokens = 5;
  ASSERT_TRUE(headless_save_spill(one));
  EXPECT_EQ(kestrum::test::read_file(file),
            R"({"segments":[],"ai_sessions":[{"tool":"codex","start":"2026-01-01T00:00:00+00:00",)"
            R"("end":"2026-01-01T00:01:00+00:00","workingSec":0,"waitingSec":0,"stalledSec":0,"source":"probe",)"
            R"("externalId":"s0","tokens":5}]})");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  const std::vector<core::AiSessionOut> three = session_records(3);
  ASSERT_TRUE(headless_save_spill(three));
  std::optional<core::Spill> read = core::read_spill_for_replay();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->ai_sessions, three);
  EXPECT_TRUE(read->segments.empty());

  ASSERT_TRUE(headless_save_spill({}));
  EXPECT_FALSE(fs::exists(file));

  // A write that fails says why, and the file on disk stays as it was.
  ASSERT_TRUE(headless_save_spill(one));
  fs::create_directories(file.string() + ".tmp");
  Status failed = headless_save_spill(three);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_text(), test::is_a_directory_text());
  EXPECT_EQ(core::read_spill_for_replay()->ai_sessions, one);
}

}  // namespace
}  // namespace kestrum::headless
