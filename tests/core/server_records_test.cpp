// Records read from the server's replies and the browser extension's reports.
#include "core/server_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrum::core {
namespace {

// Runs a reader over the whole text: the value and nothing after it.
template <class T, class F>
Result<T> read_all(std::string_view text, F deserialize) {
  json::Reader r(text);
  T out{};
  if (!deserialize(r, out) || !r.finish()) return Error{r.error()};
  return out;
}

struct Case {
  std::string_view text;
  std::string_view error;  // empty: reads
};

template <class T, class F>
void expect_cases(std::span<const Case> cases, F deserialize) {
  for (const Case& c : cases) {
    Result<T> r = read_all<T>(c.text, deserialize);
    EXPECT_EQ(r ? std::string() : r.error_text(), c.error) << c.text;
  }
}

TEST(ServerRecords, Command) {
  const Case cases[] = {
      {R"({"id":"c1","kind":"start","minutes":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 38"},
      {R"({"id":"c1","kind":"start","minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
      {R"({"id":"c1","kind":"start","minutes":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 39"},
      {R"(["c1","start"])", "invalid length 2, expected struct Command with 3 elements at line 1 column 14"},
      {R"({"kind":"start"})", "missing field `id` at line 1 column 16"},
      {R"("start")", "invalid type: string, expected struct Command at line 1 column 7"},
  };
  expect_cases<Command>(cases, deserialize_command);

  const std::pair<std::string_view, std::optional<std::uint32_t>> good[] = {
      {R"({"id":"c1","kind":"start"})", std::nullopt},
      {R"({"id":"c1","kind":"start","minutes":null,"extra":[1]})", std::nullopt},
      {R"({"id":"c1","kind":"start","minutes":30})", 30u},
      {R"(["c1","start",null])", std::nullopt},
      {R"(["c1","start",4294967295])", 4294967295u},
  };
  for (const auto& [text, minutes] : good) {
    Result<Command> r = read_all<Command>(text, deserialize_command);
    ASSERT_TRUE(r) << text << ": " << r.error_text();
    EXPECT_EQ(*r, (Command{"c1", "start", minutes})) << text;
  }
}

TEST(ServerRecords, ProjectPrompt) {
  using Prompt = std::optional<ProjectPrompt>;
  const Case cases[] = {
      {R"({"id":"p"})", "missing field `name` at line 1 column 10"},
      {R"(["p"])", "invalid length 1, expected struct ProjectPrompt with 2 elements at line 1 column 5"},
      {R"(true)", "invalid type: boolean `true`, expected struct ProjectPrompt at line 1 column 4"},
  };
  expect_cases<Prompt>(cases, deserialize_project_prompt);

  Result<Prompt> none = read_all<Prompt>(" null ", deserialize_project_prompt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  Result<Prompt> obj = read_all<Prompt>(R"({"name":"Site","id":"p"})", deserialize_project_prompt);
  ASSERT_TRUE(obj) << obj.error_text();
  EXPECT_EQ(*obj, (ProjectPrompt{"p", "Site"}));
  Result<Prompt> arr = read_all<Prompt>(R"(["p","Site"])", deserialize_project_prompt);
  ASSERT_TRUE(arr) << arr.error_text();
  EXPECT_EQ(*arr, (ProjectPrompt{"p", "Site"}));
}

TEST(ServerRecords, ProjectTerms) {
  using List = std::vector<ProjectTerms>;
  const Case cases[] = {
      {R"([{"id":"p","name":"n","personal":true,"keywords":null}])",
       "invalid type: null, expected a sequence at line 1 column 53"},
      {R"([{"id":"p","name":"n"}])", "missing field `personal` at line 1 column 22"},
  };
  expect_cases<List>(cases, deserialize_project_terms);

  Result<List> r = read_all<List>(R"([{"id":"p","name":"n","personal":true},["q","m",false]])", deserialize_project_terms);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(*r, (List{{"p", "n", true, {}, {}}, {"q", "m", false, {}, {}}}));
}

TEST(ServerRecords, WebAiObservation) {
  using Obs = std::optional<WebAiObservation>;
  const Case cases[] = {
      {R"({"tool":"chat","externalId":"x","state":"working"})", "missing field `external_id` at line 1 column 50"},
      {R"({"tool":"chat","external_id":"x","state":"working","elapsedSec":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 66"},
      {R"(["chat","x"])", "invalid length 2, expected struct WebAiObservation with 6 elements at line 1 column 12"},
      {R"(7)", "invalid type: integer `7`, expected struct WebAiObservation at line 1 column 1"},
  };
  expect_cases<Obs>(cases, deserialize_web_ai_observation);

  Result<Obs> none = read_all<Obs>("null", deserialize_web_ai_observation);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  Result<Obs> minimal = read_all<Obs>(R"({"tool":"chat","external_id":"x","state":"working"})",
                                      deserialize_web_ai_observation);
  ASSERT_TRUE(minimal) << minimal.error_text();
  EXPECT_EQ(*minimal, (WebAiObservation{"chat", "x", "working", std::nullopt, std::nullopt, std::nullopt}));

  Result<Obs> full = read_all<Obs>(R"(["chat","x","idle","T",18446744073709551615,"p"])", deserialize_web_ai_observation);
  ASSERT_TRUE(full) << full.error_text();
  EXPECT_EQ(*full, (WebAiObservation{"chat", "x", "idle", "T", 18446744073709551615u, "p"}));
}

TEST(ServerRecords, SplitRawFromParsedValue) {
  struct SplitCase {
    std::string_view text;
    std::optional<double> productive;
    std::string_view error;  // empty: reads
  };
  const SplitCase cases[] = {
      {R"({"productive":3600,"unproductive":5})", 3600.0, ""},
      {R"({"productive":-2})", -2.0, ""},
      {R"({"productive":12.5})", 12.5, ""},
      {R"({"productive":null})", std::nullopt, ""},
      {R"({"other":1})", std::nullopt, ""},
      {R"({"productive":1,"productive":2})", 2.0, ""},  // parsed first: the last value counts
      {R"([])", std::nullopt, ""},
      {R"([7])", 7.0, ""},
      {R"([null])", std::nullopt, ""},
      {R"({"productive":"3600"})", std::nullopt, "invalid type: string, expected f64"},
      {R"({"productive":true})", std::nullopt, "invalid type: boolean `true`, expected f64"},
      {R"(["x"])", std::nullopt, "invalid type: string, expected f64"},
      {R"([1,2])", std::nullopt, "invalid length 2, expected fewer elements in array"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct SplitRaw"},
      {R"(-1.5)", std::nullopt, "invalid type: floating point `-1.5`, expected struct SplitRaw"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct SplitRaw"},
      {R"("x")", std::nullopt, "invalid type: string, expected struct SplitRaw"},
  };
  for (const SplitCase& c : cases) {
    Result<SplitRaw> r = deserialize_split_raw(nlohmann::json::parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error_text();
      EXPECT_EQ(r->productive, c.productive) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error_text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace kestrum::core
