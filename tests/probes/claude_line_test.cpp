// Reading Claude Code transcript lines: the one-pass reader gives exactly what the typed records
// give, line shape by line shape.
#include "probes/claude_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "probes/tail_reader.h"

namespace kestrum::probes {
namespace {

struct Case {
  const char* line;
  bool read;                      // read as a RawLine
  const char* role;               // nullptr: none
  std::uint64_t tokens;
  std::vector<std::string> paths;
  bool votes;                     // read as a ChatLine of a user or assistant message
  std::vector<std::string> texts;
  const char* message_id = nullptr;  // the message's "id" when a string; nullptr: none
  const char* request_id = nullptr;  // the line's "requestId" when a string
};

const Case kCases[] = {
    // Roles: the message's role, else the line's type; only strings count.
    {R"({"type":"user","message":{"role":"assistant"}})", true, "assistant", 0, {}, true, {}},
    {R"({"type":"user","message":{"role":null}})", true, "user", 0, {}, false, {}},
    {R"({"type":"user","message":{"content":"hi"}})", true, "user", 0, {}, false, {}},
    {R"({"type":"user","message":{"role":7,"content":"hi"}})", true, nullptr, 0, {}, false, {}},
    {R"({"type":3})", true, nullptr, 0, {}, false, {}},
    {R"({"type":"summary","summary":"x","leafUuid":"y"})", true, "summary", 0, {}, false, {}},
    {R"({"type":"user","message":null})", true, "user", 0, {}, false, {}},
    // Usage: non-negative integers only; the last of repeated members counts.
    {R"({"message":{"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"other":99}}})",
     true, nullptr, 10, {}, false, {}},
    {R"({"message":{"usage":{"input_tokens":-1,"output_tokens":2.5,"cache_read_input_tokens":"3","cache_creation_input_tokens":1e2}}})",
     true, nullptr, 0, {}, false, {}},
    {R"({"message":{"usage":{"input_tokens":5,"input_tokens":7}}})", true, nullptr, 7, {}, false, {}},
    {R"({"message":{"usage":{"input_tokens":5,"input_tokens":null}}})", true, nullptr, 0, {}, false, {}},
    {R"({"message":{"usage":{"input_tokens":18446744073709551615,"output_tokens":1}}})", true, nullptr,
     18446744073709551615ULL, {}, false, {}},
    {R"({"message":{"usage":[1,2]}})", true, nullptr, 0, {}, false, {}},
    // Tool paths, in field order, strings only.
    {R"({"message":{"role":"assistant","content":[{"type":"tool_use","input":{"cwd":"W","file_path":"F","path":3}},{"type":"text","text":"t"}]}})",
     true, "assistant", 0, {"F", "W"}, true, {"t"}},
    {R"({"message":{"content":[{"type":"tool_result","input":{"file_path":"F"}},{"type":"tool_use"},{"type":"tool_use","input":null}]}})",
     true, nullptr, 0, {}, false, {}},
    {R"({"message":{"content":[{"type":"tool_use","input":["A",null,"B",4,null]}]}})", true, nullptr, 0, {"A", "B"},
     false, {}},
    {R"({"message":{"content":[{"type":"tool_use","input":["A",null,"B",4]}]}})", false, nullptr, 0, {}, false, {}},
    {R"({"message":{"role":"user","content":[{"type":"tool_use","input":"x"},{"text":"still chat"}]}})", false, nullptr,
     0, {}, true, {"still chat"}},
    {R"({"message":{"role":"user","content":[{"type":"tool_use","input":{"path":"a","path":"b"}}]}})", false, nullptr,
     0, {}, true, {}},
    {R"({"message":{"role":"user","content":["bare",{"text":"x"}]}})", false, nullptr, 0, {}, true, {"x"}},
    {R"({"message":{"role":"user","content":[["type","x"]]}})", false, nullptr, 0, {}, true, {}},
    {R"({"message":{"role":"user","content":[["tool_use",{"file_path":"P"}]]}})", true, "user", 0, {"P"}, true, {}},
    {R"({"message":{"role":"user","content":42}})", false, nullptr, 0, {}, true, {}},
    {R"({"message":{"role":"user","content":{"text":"obj"}}})", true, "user", 0, {}, true, {}},
    {R"({"message":{"role":"user","content":"plain"}})", true, "user", 0, {}, true, {"plain"}},
    // Chat text parts.
    {R"({"message":{"role":"assistant","content":[{"type":"text","text":"A"},{"type":"tool_use","text":"B"},{"text":"C"},{"text":"D","thought":true},{"type":"output_text","text":"E","thought":true},{"type":"input_text","text":7},{"type":"text","type":1,"text":"Z"},{"type":"tool_use","type":"text","text":"x","text":"Y"}]}})",
     false, nullptr, 0, {}, true, {"A", "C", "E", "Z", "Y"}},
    // Duplicate listed keys fail one reading or both.
    {R"({"cwd":"/a","cwd":"/b","message":{"role":"user","content":"still votes"}})", false, nullptr, 0, {}, true,
     {"still votes"}},
    {R"({"type":"user","type":"user","costUSD":1})", false, nullptr, 0, {}, false, {}},
    {R"({"message":{"role":"user","model":"a","model":"b","content":"c"}})", false, nullptr, 0, {}, true, {"c"}},
    {R"({"message":{"role":"user","role":"user","content":"c"}})", false, nullptr, 0, {}, false, {}},
    {R"({"message":{"role":"user","content":"a","content":"b"}})", false, nullptr, 0, {}, false, {}},
    {R"({"message":{"role":"user"},"message":{"role":"user"}})", false, nullptr, 0, {}, false, {}},
    {R"({"message":"text"})", false, nullptr, 0, {}, false, {}},
    {R"({"type":"x","unknown":{"cwd":1,"cwd":2}})", true, "x", 0, {}, false, {}},
    // The response a line belongs to: the message's "id" and the line's "requestId", strings only;
    // a repeated key fails the session reading like any other listed member.
    {R"({"type":"assistant","message":{"id":"msg_1","role":"assistant","content":[]},"requestId":"req_1"})", true,
     "assistant", 0, {}, true, {}, "msg_1", "req_1"},
    {R"({"requestId":"req_1","message":{"role":"assistant","id":"msg_\u0031"}})", true, "assistant", 0, {}, true, {},
     "msg_1", "req_1"},
    {R"({"message":{"id":"msg_1"}})", true, nullptr, 0, {}, false, {}, "msg_1"},
    {R"({"requestId":"req_1","id":"not the message's"})", true, nullptr, 0, {}, false, {}, nullptr, "req_1"},
    {R"({"message":{"id":7},"requestId":null})", true, nullptr, 0, {}, false, {}},
    {R"({"message":null,"requestId":"req_1"})", true, nullptr, 0, {}, false, {}, nullptr, "req_1"},
    {R"({"message":{"id":"a","id":"b"}})", false, nullptr, 0, {}, false, {}},
    {R"({"requestId":"a","requestId":"a","message":{"id":"m"}})", false, nullptr, 0, {}, false, {}},
    {R"({"message":["assistant",[],"m",{"output_tokens":3},"msg_9"],"requestId":"req_9"})", true, "assistant", 3, {},
     false, {}, "msg_9", "req_9"},
    {R"(["assistant",["assistant",[],null,null,"msg_8"],null,1.5,"req_8"])", true, "assistant", 0, {}, false, {},
     "msg_8", "req_8"},
    // Records as positional arrays are read like the typed records read them.
    {R"({"message":["assistant",[],"m",{"output_tokens":3}]})", true, "assistant", 3, {}, false, {}},
    {R"({"message":["user","hello"]})", false, nullptr, 0, {}, true, {"hello"}},
    {R"(["user",null,null,null])", true, "user", 0, {}, false, {}},
    // Not one well-formed JSON value.
    {R"({"type":"user","message":{"role":"user","content":"cut)", false, nullptr, 0, {}, false, {}},
    {R"({"type":"user"} trailing)", false, nullptr, 0, {}, false, {}},
    {R"({"type":"user"}  )" "\r\t", true, "user", 0, {}, false, {}},
    {"", false, nullptr, 0, {}, false, {}},
    {"42", false, nullptr, 0, {}, false, {}},
    {R"({"type":"user","x":1e999})", false, nullptr, 0, {}, false, {}},
    {R"({"type":"\ud800"})", false, nullptr, 0, {}, false, {}},
    {R"({"ty\u0070e":"esc\"aped","message":{"role":"us\u0065r","content":"\u00e9t\u00e9"}})", true, "user", 0, {},
     true, {"\xC3\xA9t\xC3\xA9"}},
};

TEST(ClaudeLine, OnePassReaderAgreesWithTypedRecords) {
  ClaudeLine fast, typed;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    for (bool with_chat : {true, false}) {
      read_claude_line(c.line, with_chat, fast);
      read_claude_line_typed(c.line, with_chat, typed);
      EXPECT_TRUE(same_claude_line(fast, typed)) << "with_chat " << with_chat;
    }
    read_claude_line(c.line, true, fast);
    EXPECT_EQ(fast.read, c.read);
    EXPECT_EQ(fast.has_role, c.role != nullptr);
    if (c.role) {
      EXPECT_EQ(fast.role, c.role);
    }
    EXPECT_EQ(fast.tokens, c.tokens);
    EXPECT_EQ(fast.tool_paths, c.paths);
    EXPECT_EQ(fast.votes, c.votes);
    EXPECT_EQ(fast.chat_texts, c.texts);
    EXPECT_EQ(fast.has_message_id, c.message_id != nullptr);
    if (c.message_id) {
      EXPECT_EQ(fast.message_id, c.message_id);
    }
    EXPECT_EQ(fast.has_request_id, c.request_id != nullptr);
    if (c.request_id) {
      EXPECT_EQ(fast.request_id, c.request_id);
    }
  }
}

// One ClaudeLine read line after line (as the probe reads a transcript) keeps nothing of earlier
// lines: paths and texts of every size, escaped or not, come out as a fresh reading gives them.
TEST(ClaudeLine, ReusedAcrossLinesKeepsNothingOfEarlierLines) {
  const std::string big(20000, 'b');
  const std::vector<std::string> lines = {
      R"({"message":{"role":"assistant","content":[{"type":"tool_use","input":{"file_path":"\/w\/a.rs","path":"/w/b","cwd":"/w/long/)" +
          std::string(5000, 'p') + R"("}},{"type":"text","text":")" + big +
          R"("},{"type":"text","text":"esc\"aped"},{"type":"tool_use","input":["/w/c",null,null,null,null]}]}})",
      R"({"message":{"role":"user","content":[{"type":"tool_use","input":{"path":"/x"}},{"text":"first\n","text":"last"}]}})",
      R"({"cwd":"/a","cwd":"/b","message":{"role":"user","content":[{"text":"still votes"},{"type":"tool_use","input":{"path":"/y"}}]}})",
      R"({"type":"user","message":{"role":"user","content":"plain \u00e9"}})",
      R"({"type":"summary"})",
      R"({"message":{"role":"assistant","content":[{"type":"tool_use","input":{"path":"/z"}}]}})",
  };
  ClaudeLine reused;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line.substr(0, 80));
      ClaudeLine fresh;
      read_claude_line(line, true, reused);
      read_claude_line_typed(line, true, fresh);
      EXPECT_EQ(reused.read, fresh.read);
      EXPECT_EQ(reused.tool_paths, fresh.tool_paths);
      EXPECT_EQ(reused.votes, fresh.votes);
      EXPECT_EQ(reused.chat_texts, fresh.chat_texts);
      EXPECT_EQ(reused.role, fresh.role);
    }
  }
}

TEST(ClaudeLine, CwdModelAndCost) {
  ClaudeLine l;
  read_claude_line(R"({"cwd":"/w","costUSD":0.25,"message":{"model":"m","usage":{"output_tokens":2}}})", false, l);
  EXPECT_TRUE(l.read);
  EXPECT_TRUE(l.has_cwd);
  EXPECT_EQ(l.cwd, "/w");
  EXPECT_EQ(l.model, "m");
  EXPECT_EQ(l.tokens, 2u);
  EXPECT_DOUBLE_EQ(l.cost_usd, 0.25);
  EXPECT_FALSE(l.votes);  // not asked for

  read_claude_line(R"({"cwd":1,"costUSD":"1","message":{"model":null}})", false, l);
  EXPECT_TRUE(l.read);
  EXPECT_FALSE(l.has_cwd);
  EXPECT_FALSE(l.has_model);
  EXPECT_EQ(l.cost_usd, 0.0);

  read_claude_line(R"({"costUSD":-2})", false, l);
  EXPECT_EQ(l.cost_usd, -2.0);
  read_claude_line(R"({"costUSD":-0.0})", false, l);
  EXPECT_TRUE(std::signbit(l.cost_usd));

  // Nesting beyond 128 levels fails the line, inside skipped members too.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"type":"user"})";
  read_claude_line(deep, true, l);
  EXPECT_FALSE(l.read);
}

// Where the build has simdjson, read_claude_line reads the lines simdjson parses from its document
// and leaves the rest to the tree's reader. Lines at the edges where the two parsers differ (-0,
// integers beyond 64 bits, nesting at the limit, surrogates, a byte-order mark, bytes that are not
// UTF-8, very long lines): both give what the typed records give, with and without room to read
// past the line's end.
TEST(ClaudeLine, BothReadersAgreeAtTheParsersEdges) {
  const auto nested = [](int depth, bool objects) {
    std::string v = "1";
    for (int i = 0; i < depth; ++i) v = objects ? R"({"a":)" + v + "}" : "[" + v + "]";
    return R"({"type":"user","x":)" + v + R"(,"costUSD":0.5})";
  };
  const std::vector<std::string> lines = {
      R"({"type":"user","costUSD":-0})",
      R"({"type":"user","costUSD": -0 ,"message":{"usage":{"input_tokens":-0,"output_tokens":0}}})",
      R"({"type":"user","costUSD":[-0]})",
      R"({"type":"user","costUSD":0,"text":"a-0 b:-0"})",
      R"({"type":"user","costUSD":-0.0e0})",
      R"({"type":"user","costUSD":18446744073709551616,"message":{"usage":{"input_tokens":18446744073709551616}}})",
      R"({"type":"user","costUSD":-9223372036854775809})",
      R"({"type":"user","costUSD":123456789012345678901234567890})",
      R"({"message":{"usage":{"input_tokens":18446744073709551615,"output_tokens":9223372036854775808}}})",
      R"({"type":"user","costUSD":1e-400,"x":-1e-400})",
      R"({"type":"user","costUSD":1.7976931348623157e308})",
      nested(127, true), nested(128, true), nested(129, true), nested(128, false), nested(129, false),
      "\xEF\xBB\xBF{\"type\":\"user\"}",
      R"({"type":"\uD83D\uDE00","message":{"role":"user","content":"\ud800\udc00 \u0000"}})",
      R"({"type":"\udc00"})",
      "{\"type\":\"us\xC3\"}",
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"caf\xE9 \xF0\x9F\"}}",
      "{\"type\":\"a\x01\"}",
      R"({"type":"user"} {"type":"user"})",
      R"({"type":"user",})",
      R"({"type":"user","message":{"role":"user","content":"x","content":"y"}})",
      R"({"type":"user","message":{"role":"assistant","model":"m","content":[{"type":"tool_use","input":{"file_path":"/w/)" +
          std::string(70000, 'p') + R"("}}]}})",
  };
  std::string window;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    // The line as the probe's read window holds it: with room to read past its end.
    window.assign(line);
    window.append(64, ' ');
    for (bool with_chat : {true, false}) {
      std::string repaired;
      const std::string_view valid = repaired_line(line, repaired);
      ClaudeLine fast, padded, tree, typed;
      read_claude_line(line, with_chat, fast);
      read_claude_line(std::string_view(window).substr(0, line.size()), with_chat, padded, window.size());
      read_claude_line_tree(line, with_chat, tree);
      read_claude_line_typed(valid, with_chat, typed);
      EXPECT_TRUE(same_claude_line(fast, typed)) << "with_chat " << with_chat;
      EXPECT_TRUE(same_claude_line(padded, typed)) << "with_chat " << with_chat;
      EXPECT_TRUE(same_claude_line(tree, typed)) << "with_chat " << with_chat;
      if (fast.read) {
        EXPECT_EQ(std::signbit(fast.cost_usd), std::signbit(typed.cost_usd));
      }
    }
  }
}

// Random lines of the transcript's shapes, with members of every type, repeated members, escapes,
// numbers at the edges, and now and then a byte changed: both readers agree with the typed records.
TEST(ClaudeLine, BothReadersAgreeOnRandomLines) {
  std::mt19937 rng(424242);
  const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char* const kScalars[] = {"null", "true", "false", "0", "-0", "7", "-3", "2.5", "1e2", "-0.0",
                                         "18446744073709551615", "18446744073709551616", "1e400", "\"\"",
                                         "\"user\"", "\"assistant\"", "\"tool_use\"", "\"text\"",
                                         "\"a\\\"b\\n\\u00e9\"", "\"/w/x.rs\"", "\"\\ud800\""};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const int kind = depth > 3 ? 0 : pick(6);
    if (kind <= 3) return kScalars[pick(static_cast<int>(std::size(kScalars)))];
    if (kind == 4) {
      std::string a = "[";
      for (int i = 0, n = pick(4); i < n; ++i) a += (i ? "," : "") + value(depth + 1);
      return a + "]";
    }
    static const char* const kKeys[] = {"type", "role", "content", "text", "input", "file_path", "path", "cwd",
                                        "model", "usage", "input_tokens", "output_tokens", "id", "thought", "x"};
    std::string o = "{";
    for (int i = 0, n = pick(5); i < n; ++i) {
      o += std::string(i ? "," : "") + "\"" + kKeys[pick(static_cast<int>(std::size(kKeys)))] + "\":" + value(depth + 1);
    }
    return o + "}";
  };
  const auto line = [&]() {
    std::string l = "{";
    static const char* const kTop[] = {"type", "message", "cwd", "costUSD", "requestId", "uuid"};
    for (int i = 0, n = 1 + pick(5); i < n; ++i) {
      l += std::string(i ? "," : "") + "\"" + kTop[pick(6)] + "\":";
      l += pick(3) == 0 ? R"({"role":"assistant","model":"m","id":"msg","content":[{"type":"tool_use","input":{"file_path":"/w/a"}},{"type":"text","text":"hi"}],"usage":{"input_tokens":3,"output_tokens":-0}})"
                        : value(0);
    }
    l += "}";
    if (pick(4) == 0) l[static_cast<std::size_t>(pick(static_cast<int>(l.size())))] = "{}[]\",:0-e\\ \xC3"[pick(13)];
    return l;
  };
  ClaudeLine fast, tree, typed;
  for (int i = 0; i < 20000; ++i) {
    const std::string l = line();
    for (bool with_chat : {true, false}) {
      std::string repaired;
      read_claude_line(l, with_chat, fast);
      read_claude_line_tree(l, with_chat, tree);
      read_claude_line_typed(repaired_line(l, repaired), with_chat, typed);
      ASSERT_TRUE(same_claude_line(fast, typed)) << l;
      ASSERT_TRUE(same_claude_line(tree, typed)) << l;
    }
  }
}

}  // namespace
}  // namespace kestrum::probes
