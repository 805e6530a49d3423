// Open AI sessions turned into upload records: every field, the RFC 3339 times, the optional
// tokens and cost, and draining a whole table.
#include "capture/ai_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.h"

namespace kestrum::capture {
namespace {

using ::testing::UnorderedElementsAre;

constexpr std::int64_t kSec = 1797278048;  // 2026-12-14T19:54:08Z

OpenAiSession open_session(std::string external_id) {
  OpenAiSession s;
  s.tool = "claude-code";
  s.run_id = external_id + "-r" + std::to_string(kSec);
  s.source = "probe";
  s.started_at = {kSec, 0};
  s.last_seen = {kSec + 90, 0};
  return s;
}

std::string json_of(const core::AiSessionOut& out) {
  std::string text;
  core::json::Writer w(text);
  w.begin_object();
  core::serialize_ai_sessions(w, "aiSessions", std::vector{out});
  w.end_object();
  return text;
}

TEST(AiSessionToUpload, EveryField) {
  OpenAiSession s = open_session("3f2a");
  s.project_path = "/home/dev/kestrum";
  s.model = "claude-sonnet";
  s.title = "Fix the uploader";
  s.chat_project_id = "prj_42";
  s.source = "extension";
  s.working_sec = 60;
  s.waiting_sec = 30;
  s.stalled_sec = 20;
  s.tokens = 15230;
  s.cost_usd = 0.125;
  s.started_at = {kSec, 123456700};
  s.last_seen = {kSec + 90, 250000000};

  const core::AiSessionOut out = ai_session_to_upload(s);
  EXPECT_EQ(json_of(out),
            R"({"aiSessions":[{"tool":"claude-code","start":"2026-12-14T19:54:08.123456700+00:00",)"
            R"("end":"2026-12-14T19:55:38.250+00:00","workingSec":60,"waitingSec":30,"stalledSec":20,)"
            R"("source":"extension","externalId":"3f2a-r1797278048","projectPath":"/home/dev/kestrum",)"
            R"("model":"claude-sonnet","tokens":15230,"costUsd":0.125,"title":"Fix the uploader",)"
            R"("chatProjectId":"prj_42"}]})");
}

TEST(AiSessionToUpload, TimeTexts) {
  struct Case {
    platform::WallTime at;
    std::string_view text;
  };
  const Case cases[] = {
      {{kSec, 0}, "2026-12-14T19:54:08+00:00"},
      {{kSec, 123456700}, "2026-12-14T19:54:08.123456700+00:00"},
      {{kSec, 250000000}, "2026-12-14T19:54:08.250+00:00"},
      {{kSec, 123456000}, "2026-12-14T19:54:08.123456+00:00"},
      {{kSec, 1}, "2026-12-14T19:54:08.000000001+00:00"},
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{-1, 500000000}, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const Case& c : cases) {
    OpenAiSession s = open_session("x");
    s.started_at = c.at;
    s.last_seen = c.at;  // a session seen on one tick only
    const core::AiSessionOut out = ai_session_to_upload(s);
    EXPECT_EQ(out.start, c.text);
    EXPECT_EQ(out.end, c.text);
  }
}

TEST(AiSessionToUpload, TokensAndCostOnlyWhenThereAreAny) {
  struct Case {
    std::uint64_t tokens;
    double cost;
    std::optional<std::uint64_t> want_tokens;
    std::optional<double> want_cost;
  };
  const Case cases[] = {
      {0, 0.0, std::nullopt, std::nullopt},
      {1, 0.0001, 1, 0.0001},
      {0, -0.5, std::nullopt, std::nullopt},
      {0, std::nan(""), std::nullopt, std::nullopt},
      {7, -0.0, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    OpenAiSession s = open_session("x");
    s.tokens = c.tokens;
    s.cost_usd = c.cost;
    const core::AiSessionOut out = ai_session_to_upload(s);
    EXPECT_EQ(out.tokens, c.want_tokens) << c.tokens << " " << c.cost;
    EXPECT_EQ(out.cost_usd, c.want_cost) << c.tokens << " " << c.cost;
  }
  // Absent options are left out of the record's JSON form.
  EXPECT_EQ(json_of(ai_session_to_upload(open_session("x"))),
            R"({"aiSessions":[{"tool":"claude-code","start":"2026-12-14T19:54:08+00:00",)"
            R"("end":"2026-12-14T19:55:38+00:00","workingSec":0,"waitingSec":0,"stalledSec":0,)"
            R"("source":"probe","externalId":"x-r1797278048"}]})");
}

TEST(DrainAiSessions, EmptiesTheTableAndKeepsItUsable) {
  AiSessionTable table;
  EXPECT_TRUE(drain_ai_sessions(table).empty());

  for (std::string id : {"a", "b", "c"}) table.emplace(AiSessionKey{"claude-code", id}, open_session(id));
  table.emplace(AiSessionKey{"cursor", "a"}, [] {
    OpenAiSession s = open_session("a");
    s.tool = "cursor";
    return s;
  }());
  const std::size_t buckets = table.bucket_count();
  std::vector<core::AiSessionOut> out = drain_ai_sessions(table);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.bucket_count(), buckets);  // storage kept for reuse
  std::vector<std::pair<std::string, std::string>> ids;
  for (const core::AiSessionOut& o : out) ids.emplace_back(o.tool, o.external_id);
  EXPECT_THAT(ids, UnorderedElementsAre(std::pair<std::string, std::string>{"claude-code", "a-r1797278048"},
                                        std::pair<std::string, std::string>{"claude-code", "b-r1797278048"},
                                        std::pair<std::string, std::string>{"claude-code", "c-r1797278048"},
                                        std::pair<std::string, std::string>{"cursor", "a-r1797278048"}));

  // The same pair opens a new session afterwards.
  table.emplace(AiSessionKey{"claude-code", "a"}, open_session("a"));
  EXPECT_EQ(drain_ai_sessions(table).size(), 1u);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace kestrum::capture
