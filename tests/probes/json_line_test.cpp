// The line path of the session-log readers: every reader of the session-file watcher gives for a
// line, through simdjson where the build has it, exactly what it gives through the generic tree of
// the whole line (its `_tree` form, the way every line was read before): the same record or none,
// and the same chat votes, with and without room to read past the line's end.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "log_home.h"
#include "probes/chat_log.h"
#include "probes/claude_desktop.h"
#include "probes/codex.h"
#include "probes/copilot.h"
#include "probes/gemini_cli.h"
#include "probes/pi.h"
#include "probes/tail_reader.h"

namespace kestrum::probes {
namespace {

using namespace std::string_literals;

using TreeParser = std::optional<ParsedChatLine> (*)(std::string_view, std::optional<ChatVoteContext>);

struct LineReader {
  const char* name;
  ChatLineParser fast;
  TreeParser tree;
};

const LineReader kReaders[] = {
    {"codex", parse_codex_line, parse_codex_line_tree},
    {"pi", parse_pi_line, parse_pi_line_tree},
    {"gemini-cli", parse_gemini_line, parse_gemini_line_tree},
    {"claude-desktop", parse_claude_desktop_line, parse_claude_desktop_line_tree},
    {"copilot", parse_copilot_line, parse_copilot_line_tree},
    {"cursor", parse_chat_line, parse_chat_line_tree},
};

const ChatProjectList& projects() {
  static const ChatProjectList list = [] {
    std::vector<core::ProjectTerms> p(2);
    p[0].id = "a";
    p[0].name = "alphaproj";
    p[1].id = "b";
    p[1].name = "betaproj";
    return ChatProjectList(std::move(p));
  }();
  return list;
}

// The same record: costs by their bits, so -0.0 and 0.0 differ.
bool same_record(const std::optional<ParsedChatLine>& a, const std::optional<ParsedChatLine>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->tool_paths == b->tool_paths && a->role == b->role && a->cwd == b->cwd && a->model == b->model &&
         a->tokens == b->tokens &&
         std::bit_cast<std::uint64_t>(a->cost_usd) == std::bit_cast<std::uint64_t>(b->cost_usd);
}

// Reads `line` with `reader` through its line path (as it is, and where it lies in a window with
// room past its end) and through the tree (repaired to UTF-8, as the watcher repaired lines before
// the line path), with and without a project list; false on the first difference.
::testing::AssertionResult reads_alike(const LineReader& reader, std::string_view line) {
  std::string repaired;
  const std::string_view valid = repaired_line(line, repaired);
  std::string window(line);
  window.append(TAIL_READ_PADDING, ' ');
  const std::string_view in_window = std::string_view(window).substr(0, line.size());
  for (bool with_votes : {true, false}) {
    ChatVotes fast_votes, padded_votes, tree_votes;
    const auto context = [&](ChatVotes& votes) {
      return with_votes ? std::optional<ChatVoteContext>(ChatVoteContext{&votes, &projects()}) : std::nullopt;
    };
    const auto fast = reader.fast(line, context(fast_votes), 0);
    const auto padded = reader.fast(in_window, context(padded_votes), window.size());
    const auto tree = reader.tree(valid, context(tree_votes));
    if (!same_record(fast, tree) || !same_record(padded, tree)) {
      return ::testing::AssertionFailure() << reader.name << " gives another record (votes " << with_votes << ")";
    }
    if (fast_votes != tree_votes || padded_votes != tree_votes) {
      return ::testing::AssertionFailure() << reader.name << " casts other votes";
    }
  }
  return ::testing::AssertionSuccess();
}

std::string nested(int depth, bool objects) {
  std::string v = "1";
  for (int i = 0; i < depth; ++i) v = objects ? R"({"a":)" + v + "}" : "[" + v + "]";
  return R"({"type":"message","x":)" + v + R"(,"message":{"role":"user","content":"alphaproj"}})";
}

// Lines of each reader's shapes, and lines at the edges where two parsers may differ: malformed
// ones, escapes and Unicode, numbers at the limits of their kinds, repeated keys, nesting at the
// limit, bytes that are not UTF-8, lines longer than an ordinary one.
std::vector<std::string> edge_lines() {
  std::vector<std::string> lines = {
      // Codex.
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"alphaproj"}]}})",
      R"({"type":"response_item","payload":{"type":"function_call","arguments":"{\"file_path\":\"/r/a.rs\",\"path\":1}"}})",
      R"({"type":"response_item","payload":{"type":"function_call","arguments":"[\"a\",null,\"b\",null,\"c\"]"}})",
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"on alphaproj"}})",
      R"({"type":"event_msg","payload":{"type":"user_message","message":"betaproj","type":"agent_message"}})",
      R"({"type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"},"cwd":"/own","model":"own"})",
      R"({"type":"x","cwd":"/own","payload":{"cwd":null,"model":7}})",
      R"({"type":"","cwd":"/own","payload":[1]})",
      // Pi.
      R"({"type":"message","cwd":"/w","message":{"role":"assistant","model":"m","usage":{"totalTokens":1200,"cost":{"total":0.0042}},"content":[{"type":"text","text":"alphaproj"},{"type":"toolCall","arguments":{"file_path":"/w/a","path":3,"cwd":"/w"}},{"type":"toolCall","arguments":["A",null,"B",4,"C"]},{"type":"toolCall","arguments":["A"]},{"type":"toolCall","arguments":"x"}]}})",
      R"({"type":"message","message":{"role":"user","model":null,"usage":{"totalTokens":12.5,"cost":{"total":1}}},"model":"top"})",
      R"({"type":"message","message":{"role":"user","usage":{"totalTokens":-3,"cost":{"total":"1"}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":-0,"cost":{"total":-0}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":0,"cost":{"total":-0.0}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":18446744073709551615,"cost":{"total":1.7976931348623157e308}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":18446744073709551616,"cost":{"total":1e400}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":9223372036854775808,"cost":{"total":1e-400}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":1E2,"cost":{"total":-9223372036854775809}}}})",
      R"({"type":"message","message":{"usage":{"totalTokens":7,"totalTokens":8,"cost":{"total":0.1e1}}}})",
      R"({"message":{"role":"user","content":"alphaproj"},"type":"message","type":"message"})",
      R"({"type":"message","message":{"role":"user","content":"alphaproj"},"message":{"role":"assistant"}})",
      R"({"type":"model_change","model":"claude","message":{"model":"x"}})",
      // Gemini CLI.
      R"({"type":"user","content":"fix alphaproj"})",
      R"({"type":"gemini","content":[{"text":"alphaproj"},{"text":"betaproj","thought":true},{"type":"text","text":"betaproj","thought":true}]})",
      R"({"type":"model","content":[{"type":1,"text":"alphaproj"},{"type":"text","type":"image","text":"betaproj"},{"text":"x","text":"alphaproj"}]})",
      R"({"type":"info","content":"alphaproj"})",
      // Claude desktop.
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"alphaproj"}]}})",
      R"({"role":"human","content":"betaproj","message":{"id":1}})",
      R"({"type":3,"role":"assistant","content":"alphaproj"})",
      R"({"role":"ai","message":{"content":null},"content":"alphaproj"})",
      // Copilot.
      R"({"type":"user.message","data":{"content":"fix alphaproj"}})",
      R"({"kind":0,"v":{"requests":[{"message":{"text":"alphaproj"},"response":[{"value":"betaproj"},{"kind":"x","value":"betaproj"}]},"x"]}})",
      R"({"kind":2,"k":["requests"],"v":[{"message":{"text":"alphaproj"}}]})",
      R"({"kind":1,"k":["requests",3,"response"],"v":[{"value":"alphaproj"}]})",
      R"({"kind":1,"k":["requests",3,"message"],"v":{"text":"betaproj"},"k":["requests",3,"result"]})",
      R"({"kind":-0})",
      R"({"kind":-9223372036854775808})",
      R"({"kind":9223372036854775808})",
      R"({"kind":1.0})",
      R"({"type":true,"kind":1,"k":[7,3,"message"],"v":{"text":"alphaproj"}})",
      // Cursor transcripts.
      R"({"role":"user","message":{"content":[{"type":"text","text":"fix alphaproj"}]}})",
      R"({"role":"assistant","message":"alphaproj"})",
      // Shapes that are not objects, and malformed lines.
      "42", "-0", "\"text\"", "[1,2]", "null", "", "   ", "{}", "[]",
      "{", R"({"type":)", R"({"type":"user",})", R"({"type":"user"} {"type":"user"})", R"({"type":"user"}x)",
      R"({"type":"user","x":tru})", R"({"type":"user","x":01})", R"({"type":"user","x":1.})", R"({"type":"user","x":.5})",
      R"({"type":"user","x":+1})", R"({"type":"user","x":-})", R"({"type":"user" "x":1})", R"({"type" "user"})",
      R"({"type":"user","x":[1,]})", R"({"type":"user","x":[,1]})", R"({'type':'user'})", R"({type:"user"})",
      R"({"type":"user","x":"\q"})", R"({"type":"user","x":"\u12"})", R"({"type":"user","x":NaN})",
      "{\"type\":\"user\"}\t \r", " \t{\"type\":\"user\"}",
      // Escapes and Unicode: escaped keys name the same members.
      R"({"\u0074ype":"user","content":"alpha\u0070roj"})",
      R"({"type":"\uD83D\uDE00","content":"\ud800\udc00 \u0000 \/ \b\f\n\r\t \" \\"})",
      R"({"type":"user","content":"\ud800"})", R"({"type":"user","content":"\udc00"})",
      R"({"type":"user","content":"\ud800\u0041"})", R"({"type":"user","content":"\uDBFF\uDFFF"})",
      "{\"type\":\"user\",\"content\":\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\"}",
      "{\"type\":\"us\xC3\"}", "{\"type\":\"user\",\"content\":\"alphaproj \xF0\x9F\"}", "{\"type\":\"a\x01\"}",
      "\xEF\xBB\xBF{\"type\":\"user\"}", "{\"type\":\"user\"}\0{"s, "{\"type\":\"u\0ser\",\"content\":\"alphaproj\"}"s,
      R"({"type":"user","content":"a\u0000b"})",
      // Nesting at the limit.
      nested(126, true), nested(127, true), nested(128, true), nested(129, true), nested(127, false),
      nested(128, false), nested(129, false), std::string(2000, '['),
  };
  // Long lines: past what an ordinary line needs (the parser grows), and one longer than a read
  // window (left to the tree).
  lines.push_back(R"({"type":"user","content":")" + std::string(70000, 'p') + " alphaproj\"}");
  std::string values = R"({"type":"message","message":{"role":"user","content":[)";
  while (values.size() < 200 * 1024) values += R"(1,{"text":"alphaproj"},)";
  values += R"(1]},"cwd":"/w"})";
  lines.push_back(values);
  lines.push_back(values.substr(0, values.size() - 2));  // unclosed
  std::string over(TAIL_MAX_BYTES + 10, ' ');
  over.replace(0, 16, R"({"type":"user", )");
  over.back() = '}';
  lines.push_back(over);
  return lines;
}

TEST(JsonLine, EveryReaderReadsAlikeAtTheParsersEdges) {
  for (const std::string& line : edge_lines()) {
    SCOPED_TRACE(line.substr(0, 80));
    for (const LineReader& reader : kReaders) EXPECT_TRUE(reads_alike(reader, line));
  }
}

// The committed sample logs of every tool, through every reader.
TEST(JsonLine, EveryReaderReadsTheSampleLogsAlike) {
  for (const char* name : {"codex-rollout.jsonl", "pi-session.jsonl", "gemini-chat.jsonl", "claude-desktop-session.jsonl",
                           "claude-code-session.jsonl", "claude-code-split-responses.jsonl"}) {
    const std::string text = test::fixture_text(name, "/home/ana");
    std::size_t lines = 0;
    for_each_raw_line(text, [&](std::string_view line) {
      SCOPED_TRACE(std::string(name) + ": " + std::string(line.substr(0, 60)));
      for (const LineReader& reader : kReaders) EXPECT_TRUE(reads_alike(reader, line));
      ++lines;
    });
    EXPECT_GT(lines, 0u) << name;
  }
}

// Random lines of the readers' shapes, with members of every type, repeated and escaped keys,
// numbers at the edges, and now and then a byte changed: every reader reads them alike.
TEST(JsonLine, EveryReaderReadsRandomLinesAlike) {
  std::mt19937 rng(171717);
  const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  static const char* const kKeys[] = {"type",  "payload",  "role",    "message",      "content", "text",
                                      "thought", "cwd",    "model",   "arguments",    "usage",   "totalTokens",
                                      "cost",  "total",    "kind",    "k",            "v",       "requests",
                                      "response", "value", "data",    "file_path",    "path",    "\\u0074ype",
                                      "x"};
  static const char* const kScalars[] = {
      "null", "true", "false", "0", "-0", "7", "-3", "2.5", "1e2", "-0.0", "1",
      "18446744073709551615", "18446744073709551616", "9223372036854775808", "-9223372036854775809", "1e400",
      "\"\"", "\"message\"", "\"toolCall\"", "\"response_item\"", "\"event_msg\"", "\"function_call\"", "\"user\"",
      "\"assistant\"", "\"model\"", "\"gemini\"", "\"ai\"", "\"human\"", "\"user.message\"", "\"requests\"",
      "\"response\"", "\"text\"", "\"agent_message\"", "\"fix alphaproj\"", "\"betaproj\\n\\u00e9\"", "\"/w/x.rs\"",
      "\"{\\\"file_path\\\":\\\"/w/a\\\"}\"", "\"\\ud800\""};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const std::size_t kind = depth > 3 ? 0 : pick(7);
    if (kind <= 3) return kScalars[pick(std::size(kScalars))];
    if (kind == 4) {
      std::string a = "[";
      for (std::size_t i = 0, n = pick(6); i < n; ++i) a += (i ? "," : "") + value(depth + 1);
      return a + "]";
    }
    std::string o = "{";
    for (std::size_t i = 0, n = pick(5); i < n; ++i) {
      o += std::string(i ? "," : "") + "\"" + kKeys[pick(std::size(kKeys))] + "\":" + value(depth + 1);
    }
    return o + "}";
  };
  for (int i = 0; i < 6000; ++i) {
    std::string line = "{";
    for (std::size_t m = 0, n = 1 + pick(6); m < n; ++m) {
      line += std::string(m ? "," : "") + "\"" + kKeys[pick(std::size(kKeys))] + "\":" + value(0);
    }
    line += "}";
    if (pick(4) == 0) line[pick(line.size())] = "{}[]\",:0-e\\ \xC3"[pick(13)];
    for (const LineReader& reader : kReaders) ASSERT_TRUE(reads_alike(reader, line)) << line;
  }
}

}  // namespace
}  // namespace kestrum::probes
