// Segment and AI-session records: their exact compact bytes, and the reading rules of their lists.
#include "core/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrum::core {
namespace {

Segment required_only() {
  Segment s;
  s.start = "2026-12-17T04:05:06+00:00";
  s.end = "2026-12-17T04:06:06+00:00";
  s.app_name = "Code";
  s.idle_sec = 4;
  return s;
}

Segment full_segment() {
  Segment s = required_only();
  s.window_title = "main.cpp \"x\"";
  s.url_host = "example.org";
  s.url_path = "/a/b";
  s.active_sec = 0;
  s.project_hint = "kestrum";
  s.ocr_text = "line 1\nl\xC3\xA9ne 2";
  s.screenshot_key = "shots/1.jpg";
  return s;
}

AiSessionOut full_session() {
  AiSessionOut a;
  a.tool = "claude-code";
  a.start = "2026-12-17T04:00:00+00:00";
  a.end = "2026-12-17T04:30:00+00:00";
  a.working_sec = 1200;
  a.waiting_sec = 300;
  a.stalled_sec = 0;
  a.source = "probe";
  a.external_id = "abc";
  a.project_path = "/home/u/p";
  a.model = "m-1";
  a.tokens = 18446744073709551615u;
  a.cost_usd = 0.25;
  a.title = "fix";
  a.chat_project_id = "p1";
  return a;
}

std::string write_lists(std::span<const Segment> segments, std::string_view ai_key,
                        std::span<const AiSessionOut> sessions) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("first");
  w.int64(1);
  serialize_segments(w, segments);
  serialize_ai_sessions(w, ai_key, sessions);
  w.end_object();
  return out;
}

template <class T, class F>
Result<std::vector<T>> read_list(std::string_view text, F deserialize) {
  json::Reader r(text);
  std::vector<T> out;
  if (!deserialize(r, out) || !r.finish()) return Error{r.error()};
  return out;
}

Result<std::vector<Segment>> read_segments(std::string_view text) {
  return read_list<Segment>(text, deserialize_segment);
}

Result<std::vector<AiSessionOut>> read_sessions(std::string_view text) {
  return read_list<AiSessionOut>(text, deserialize_ai_session_out);
}

TEST(Records, WriteExactCompactBytes) {
  const std::vector<Segment> segments = {required_only(), full_segment()};
  AiSessionOut bare = full_session();
  bare.project_path.reset();
  bare.model.reset();
  bare.tokens.reset();
  bare.cost_usd = std::numeric_limits<double>::quiet_NaN();
  bare.title.reset();
  bare.chat_project_id.reset();
  const std::vector<AiSessionOut> sessions = {full_session(), bare};

  EXPECT_EQ(write_lists(segments, "aiSessions", sessions),
            R"({"first":1,"segments":[)"
            R"({"start":"2026-12-17T04:05:06+00:00","end":"2026-12-17T04:06:06+00:00","appName":"Code","idleSec":4},)"
            R"({"start":"2026-12-17T04:05:06+00:00","end":"2026-12-17T04:06:06+00:00","appName":"Code",)"
            R"("windowTitle":"main.cpp \"x\"","urlHost":"example.org","urlPath":"/a/b","idleSec":4,"activeSec":0,)"
            R"("projectHint":"kestrum","ocrText":"line 1\nl)" "\xC3\xA9" R"(ne 2","screenshotKey":"shots/1.jpg"}],)"
            R"("aiSessions":[)"
            R"({"tool":"claude-code","start":"2026-12-17T04:00:00+00:00","end":"2026-12-17T04:30:00+00:00",)"
            R"("workingSec":1200,"waitingSec":300,"stalledSec":0,"source":"probe","externalId":"abc",)"
            R"("projectPath":"/home/u/p","model":"m-1","tokens":18446744073709551615,"costUsd":0.25,"title":"fix",)"
            R"("chatProjectId":"p1"},)"
            R"({"tool":"claude-code","start":"2026-12-17T04:00:00+00:00","end":"2026-12-17T04:30:00+00:00",)"
            R"("workingSec":1200,"waitingSec":300,"stalledSec":0,"source":"probe","externalId":"abc","costUsd":null}]})");

  EXPECT_EQ(write_lists({}, "ai_sessions", {}), R"({"first":1,"segments":[],"ai_sessions":[]})");
}

TEST(Records, ListsReadBackWhatWasWritten) {
  const std::vector<Segment> segments = {full_segment(), required_only()};
  const std::vector<AiSessionOut> sessions = {full_session()};
  std::string seg_text, ai_text;
  {
    json::Writer w(seg_text);
    json::write_value(w, segments);
    json::Writer w2(ai_text);
    json::write_value(w2, sessions);
  }
  Result<std::vector<Segment>> seg_back = read_segments(seg_text);
  ASSERT_TRUE(seg_back) << seg_back.error_text();
  EXPECT_EQ(*seg_back, segments);
  Result<std::vector<AiSessionOut>> ai_back = read_sessions(ai_text);
  ASSERT_TRUE(ai_back) << ai_back.error_text();
  EXPECT_EQ(*ai_back, sessions);

  // A cost that is not finite goes out as null and comes back as no cost.
  AiSessionOut inf = full_session();
  inf.cost_usd = std::numeric_limits<double>::infinity();
  std::string text;
  json::Writer w(text);
  json::write_value(w, std::vector<AiSessionOut>{inf});
  Result<std::vector<AiSessionOut>> back = read_sessions(text);
  ASSERT_TRUE(back) << back.error_text();
  EXPECT_EQ((*back)[0].cost_usd, std::nullopt);

  Result<std::vector<Segment>> empty = read_segments(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Records, SegmentReadingRules) {
  const std::string req = R"("start":"s","end":"e","appName":"a")";
  struct Case {
    std::string text;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {"[{" + req + R"(,"idleSec":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {"[{" + req + R"(,"idleSec":1.5}])", "invalid type: floating point `1.5`, expected u64 at line 1 column 51"},
      {"[{" + req + R"(,"idleSec":"5"}])", "invalid type: string, expected u64 at line 1 column 51"},
      {R"([{"start":null,"end":"e","appName":"a","idleSec":1}])",
       "invalid type: null, expected a string at line 1 column 14"},
      {R"([{"start":"s","appName":"a","idleSec":1,"start":"t"}])", "duplicate field `start` at line 1 column 47"},
      {R"([{"start":"s","idleSec":1}])", "missing field `end` at line 1 column 26"},
      {R"([["s","e","a",null,null,null]])",
       "invalid length 6, expected struct Segment with 11 elements at line 1 column 29"},
      {R"([["s","e","a",null,null,null,7,1,"h","o","k",1]])", "trailing characters at line 1 column 46"},
      {R"(["s"])", "invalid type: string, expected struct Segment at line 1 column 4"},
      {R"({"segments":[]})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[{" + req + R"(,"idleSec":1,"windowTitle":null,"unknown":{"x":[1,2]}}])", ""},
      {R"([["s","e","a",null,null,null,7]])", ""},
  };
  for (const Case& c : cases) {
    Result<std::vector<Segment>> r = read_segments(c.text);
    EXPECT_EQ(r ? std::string() : r.error_text(), c.error) << c.text;
  }

  Result<std::vector<Segment>> arr = read_segments(R"([["s","e","a",null,null,null,7]])");
  ASSERT_TRUE(arr);
  Segment expected;
  expected.start = "s";
  expected.end = "e";
  expected.app_name = "a";
  expected.idle_sec = 7;
  EXPECT_EQ(arr->at(0), expected);
}

TEST(Records, SegmentTimesAreInstantsWrittenAsText) {
  // A measured time is written in the RFC 3339 form; read back it is the same instant, so a
  // segment from the spill file and its fresh snapshot share their start.
  Segment measured = required_only();
  measured.start = platform::WallTime{1797480306, 120000000};
  measured.end = platform::WallTime{1797480366, 1};
  std::string text;
  {
    json::Writer w(text);
    json::write_value(w, std::vector<Segment>{measured});
  }
  EXPECT_EQ(text, R"([{"start":"2026-12-17T04:05:06.120+00:00","end":"2026-12-17T04:06:06.000000001+00:00",)"
                  R"("appName":"Code","idleSec":4}])");
  Result<std::vector<Segment>> back = read_segments(text);
  ASSERT_TRUE(back) << back.error_text();
  EXPECT_EQ(back->at(0), measured);
  EXPECT_EQ(back->at(0).start.instant(), (platform::WallTime{1797480306, 120000000}));

  // Any other text is kept as read and written back byte for byte; its instant, when it names one,
  // is still known.
  const std::string foreign = R"([{"start":"2026-12-17T06:05:06.5+02:00","end":"e","appName":"a","idleSec":0}])";
  Result<std::vector<Segment>> kept = read_segments(foreign);
  ASSERT_TRUE(kept) << kept.error_text();
  EXPECT_EQ(kept->at(0).start.instant(), (platform::WallTime{1797480306, 500000000}));
  EXPECT_EQ(kept->at(0).end.instant(), std::nullopt);
  EXPECT_EQ(kept->at(0).end.text(), "e");
  EXPECT_NE(kept->at(0).start, RecordTime(platform::WallTime{1797480306, 500000000}));
  std::string again;
  {
    json::Writer w(again);
    json::write_value(w, *kept);
  }
  EXPECT_EQ(again, foreign);
  EXPECT_EQ(RecordTime().text(), "");
}

TEST(Records, AiSessionReadingRules) {
  const std::string thirteen =
      R"(["t","s","e",1,2,3,"probe","x",null,null,null,3,null)";
  Result<std::vector<AiSessionOut>> arr = read_sessions("[" + thirteen + "]]");
  ASSERT_TRUE(arr) << arr.error_text();
  EXPECT_EQ(arr->at(0).cost_usd, 3.0);  // an integer cost reads as a double
  EXPECT_EQ(arr->at(0).chat_project_id, std::nullopt);

  Result<std::vector<AiSessionOut>> twelve = read_sessions(R"([["t","s","e",1,2,3,"probe","x",null,null,null,3]])");
  ASSERT_FALSE(twelve);
  EXPECT_EQ(twelve.error_text(), "invalid length 12, expected struct AiSessionOut with 14 elements at line 1 column 49");

  Result<std::vector<AiSessionOut>> missing = read_sessions(R"([{"tool":"t","start":"s","end":"e"}])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_text(), "missing field `workingSec` at line 1 column 35");

  // One bad record fails the whole list.
  Result<std::vector<AiSessionOut>> one_bad = read_sessions("[" + thirteen + "]," + thirteen + R"(,"x","y"]])");
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error_text(), "trailing characters at line 1 column 113");
}

}  // namespace
}  // namespace kestrum::core
