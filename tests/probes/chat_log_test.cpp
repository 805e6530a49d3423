// Chat log records: transcript lines, tool-call paths, message texts and the agent-transcript
// line reader.
#include "probes/chat_log.h"

#include <gtest/gtest.h>

namespace kestrum::probes {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

Texts texts_of(const json& content) {
  Texts out;
  message_text(content, [&out](const std::string& t) { out.push_back(t); });
  return out;
}

// The chat texts of a content as the typed line reader gives them; nullopt when the line fails.
std::optional<Texts> chat_line_texts(const std::string& content) {
  auto line = read_chat_line(R"({"message":{"role":"user","content":)" + content + "}}");
  if (!line || !line->message) return std::nullopt;
  return line->message->content;
}

TEST(MessageText, ScalarContents) {
  EXPECT_EQ(texts_of(json("hi")), Texts{"hi"});
  EXPECT_EQ(texts_of(json("")), Texts{""});
  for (const json& none : {json(nullptr), json(3), json(true), json::object({{"text", "x"}})}) {
    EXPECT_TRUE(texts_of(none).empty()) << none.dump();
  }
}

TEST(MessageText, TextPartRuleAgreesWithTypedReader) {
  const std::string contents[] = {
      // The seven-item example: A, C and E count.
      R"([{"type":"text","text":"A"},{"type":"tool_use","text":"B"},{"text":"C"},{"text":"D","thought":true},)"
      R"({"type":"output_text","text":"E","thought":true},"bare",{"type":"input_text","text":7}])",
      // A "type" that is no string counts as missing; only a boolean true "thought" is set.
      R"([{"type":3,"text":"F"},{"type":3,"text":"G","thought":true},{"text":"H","thought":"true"}])",
      // Other items contribute nothing, nested values are skipped.
      R"([null,1,true,[{"text":"no"}],{"text":"I","extra":{"text":"no"}}])",
      R"("plain")",
      R"({"text":"obj"})",
      "42",
      "null",
  };
  const Texts expected[] = {{"A", "C", "E"}, {"F", "H"}, {"I"}, {"plain"}, {}, {}, {}};
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    EXPECT_EQ(texts_of(json::parse(contents[i])), expected[i]) << contents[i];
    EXPECT_EQ(chat_line_texts(contents[i]), expected[i]) << contents[i];
  }
}

TEST(ChatLine, ReadingRules) {
  // A member given twice inside a content item counts with its last value.
  EXPECT_EQ(chat_line_texts(R"([{"type":"tool_use","type":"text","text":"x","text":"y"}])"), Texts{"y"});
  EXPECT_EQ(chat_line_texts(R"([{"type":"text","type":1,"text":"z","thought":true}])"), Texts{});

  auto no_content = read_chat_line(R"({"message":{"role":"assistant"}})");
  ASSERT_TRUE(no_content && no_content->message);
  EXPECT_EQ(no_content->message->role, "assistant");
  EXPECT_TRUE(no_content->message->content.empty());

  auto null_message = read_chat_line(R"({"message":null,"other":[1,{"a":2}]})");
  ASSERT_TRUE(null_message);
  EXPECT_FALSE(null_message->message);

  for (const char* failing : {
           R"({"message":{"role":5,"content":"x"}})",  // a role that is no string fails the line
           R"({"message":"text"})",
           R"({"message":{},"message":{}})",
           R"({"message":{"content":[{"text":"x"]}})",   // not well formed
           R"({"message":{}} x)",
           "not json",
       }) {
    EXPECT_FALSE(read_chat_line(failing)) << failing;
  }
  EXPECT_TRUE(read_chat_line("{\"message\":{}} \t\r\n"));
}

TEST(RawLine, ToolUsePathsAndAnyValues) {
  auto line = read_raw_line(
      R"({"type":"assistant","cwd":"/w","costUSD":0.25,"unknown":{"deep":[1,2]},)"
      R"("message":{"role":"assistant","model":"m1","usage":{"input_tokens":10,"output_tokens":5},)"
      R"("content":[{"type":"text","text":"hello"},)"
      R"({"type":"tool_use","input":{"file_path":"F","path":3,"cwd":"W","old":"x"}},)"
      R"({"type":"tool_use"},{"type":"other","input":{"path":"not-a-tool-use"}}]}})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->type, json("assistant"));
  EXPECT_EQ(line->cwd, json("/w"));
  EXPECT_EQ(line->cost_usd, json(0.25));
  ASSERT_TRUE(line->message);
  EXPECT_EQ(line->message->role, json("assistant"));
  EXPECT_EQ(line->message->model, json("m1"));
  EXPECT_EQ(line->message->usage, json::parse(R"({"input_tokens":10,"output_tokens":5})"));
  EXPECT_EQ(line->message->content, (Texts{"F", "W"}));

  // Any-value fields keep numbers as read and treat null as absent.
  auto numbers = read_raw_line(R"({"type":-3,"costUSD":18446744073709551615,"cwd":null})");
  ASSERT_TRUE(numbers);
  EXPECT_TRUE(numbers->type->is_number_integer());
  EXPECT_EQ(numbers->type->get<std::int64_t>(), -3);
  EXPECT_TRUE(numbers->cost_usd->is_number_unsigned());
  EXPECT_FALSE(numbers->cwd);
}

TEST(RawLine, ContentShapes) {
  struct Case {
    const char* content;
    std::optional<Texts> paths;  // nullopt: the line fails
  };
  const Case cases[] = {
      {R"("just text")", Texts{}},
      {"null", Texts{}},
      {R"({"type":"tool_use","input":{"path":"x"}})", Texts{}},
      {"42", std::nullopt},
      {"true", std::nullopt},
      {R"(["bare"])", std::nullopt},
      {R"([null])", std::nullopt},
      {R"([{"type":"tool_use","input":"x"}])", std::nullopt},
      {R"([{"type":"tool_use","input":{"path":"a","path":"b"}}])", std::nullopt},
      {R"([{"type":"tool_use","input":null}])", Texts{}},
      {R"([{"type":"tool_use","input":["A",null,"B",4,null]}])", Texts{"A", "B"}},
      {R"([{"type":"tool_use","input":["A",null,"B",4]}])", std::nullopt},
      {R"([{"type":"tool_use","input":["A",null,"B",4,null,6]}])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto line = read_raw_line(std::string(R"({"message":{"content":)") + c.content + "}}");
    if (!c.paths) {
      EXPECT_FALSE(line) << c.content;
      continue;
    }
    ASSERT_TRUE(line && line->message) << c.content;
    EXPECT_EQ(line->message->content, *c.paths) << c.content;
  }
  for (const char* failing : {R"({"cwd":"a","cwd":"b"})", R"({"message":"x"})", R"({"message":1})",
                              R"({"message":false})", "[", "{} {}"}) {
    EXPECT_FALSE(read_raw_line(failing)) << failing;
  }
  EXPECT_TRUE(read_raw_line(R"({"unknown":1})"));
}

TEST(ToolPathArgs, FromTextAndFromValue) {
  struct Case {
    const char* text;
    std::optional<Texts> paths;
  };
  const Case cases[] = {
      {R"(["A",null,"B",4,null])", Texts{"A", "B"}},
      {R"(["A",null,"B",4])", std::nullopt},
      {R"(["A",null,"B",4,null,6])", std::nullopt},
      {R"({"path":"P","unknown":"U"})", Texts{"P"}},
      {R"({"workdir":"D","file_path":"F","cwd":"C","notebook_path":"N","path":"P"})",
       Texts{"F", "P", "N", "D", "C"}},
      {R"("text")", std::nullopt},
      {"3", std::nullopt},
  };
  for (const Case& c : cases) {
    auto from_text = read_tool_path_args(c.text);
    auto from_value = tool_path_args_from_value(json::parse(c.text));
    ASSERT_EQ(from_text.has_value(), c.paths.has_value()) << c.text;
    ASSERT_EQ(from_value.has_value(), c.paths.has_value()) << c.text;
    if (c.paths) {
      EXPECT_EQ(from_text->path_texts(), *c.paths) << c.text;
      EXPECT_EQ(from_value->path_texts(), *c.paths) << c.text;
    }
  }
  EXPECT_FALSE(read_tool_path_args(R"({"path":"a"} trailing)"));
  EXPECT_FALSE(read_tool_path_args(R"({"path":"a","path":"b"})"));
}

TEST(ParseChatLine, RoleAndVotes) {
  core::ProjectTerms alpha;
  alpha.id = "a";
  alpha.name = "Alpha";
  ChatProjectList list({alpha});
  ChatVotes votes;
  const ChatVoteContext ctx{&votes, &list};

  EXPECT_EQ(parse_chat_line("not json", ctx), std::nullopt);
  EXPECT_EQ(parse_chat_line("42", ctx), ParsedChatLine{});

  auto system = parse_chat_line(R"({"role":"system","message":{"content":"alpha"}})", ctx);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->role, "system");

  auto bare_user = parse_chat_line(R"({"role":"user"})", ctx);
  ASSERT_TRUE(bare_user);
  EXPECT_EQ(bare_user->role, "user");
  EXPECT_TRUE(votes.empty());

  auto user = parse_chat_line(R"({"role":"user","message":{"content":[{"type":"text","text":"fix alpha"}]}})", ctx);
  ASSERT_TRUE(user);
  ParsedChatLine role_only;
  role_only.role = "user";
  EXPECT_EQ(*user, role_only);
  EXPECT_EQ(votes, (ChatVotes{{"a", 1}}));

  // Without a vote context nothing votes.
  EXPECT_TRUE(parse_chat_line(R"({"role":"assistant","message":{"content":"alpha"}})", std::nullopt));
  EXPECT_EQ(votes, (ChatVotes{{"a", 1}}));
}

}  // namespace
}  // namespace kestrum::probes
