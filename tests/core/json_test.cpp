// The JSON reader and writer: value rules, record tables, error texts and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/json_record.h"

namespace kestrum::core::test_records {

// A record exercising every kind of member the tables support.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::uint32_t> minutes;
  std::optional<double> cost;
  std::vector<std::string> tags;
  std::optional<Pause> pause;
};

const json::RecordSpec<Sample>& record_spec(std::type_identity<Sample>) {
  static constexpr std::array<json::FieldSpec<Sample>, 6> fields = {
      json::field<&Sample::name>("name", json::Presence::kRequired),
      json::field<&Sample::count>("count", json::Presence::kRequired),
      json::field<&Sample::minutes>("minutes", json::Presence::kOptional),
      json::field<&Sample::cost>("cost", json::Presence::kOptional),
      json::field<&Sample::tags>("tags", json::Presence::kOptional),
      json::field<&Sample::pause>("pause", json::Presence::kOptional),
  };
  static const json::RecordSpec<Sample> spec{"Sample", fields, 2, /*omit_absent=*/true};
  return spec;
}

}  // namespace kestrum::core::test_records

namespace kestrum::core {
namespace {

using test_records::Sample;

std::string error_of(std::string_view text) {
  Result<Sample> r = json::parse<Sample>(text);
  return r ? std::string("ok") : r.error_text();
}

TEST(JsonRecord, ErrorTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      // Value types.
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":"5"})", "invalid type: string, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 40"},
      {R"({"name":"a","count":1,"minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 42"},
      {R"({"name":"a","count":1,"cost":"x"})", "invalid type: string, expected f64 at line 1 column 32"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":true,"count":1})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":{},"count":1})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":"a","count":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"name":"a","count":1,"tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      // Structure.
      {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 6 elements at line 1 column 5"},
      {R"(["a",1,null,null,[],null,7])", "trailing characters at line 1 column 26"},
      {R"("x")", "invalid type: string, expected struct Sample at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"({"name":"a","count":1,"pause":{"reason":"x"}})", "missing field `at` at line 1 column 44"},
      {R"({"name":"a","count":1,"pause":5})", "invalid type: integer `5`, expected struct Pause at line 1 column 31"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
      {R"({"name":"a","count":1,})", "trailing comma at line 1 column 23"},
      {R"({"name":"a" "count":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"name":"a","count":01})", "invalid number at line 1 column 22"},
      {R"({"name":"a\q","count":1})", "invalid escape at line 1 column 12"},
      {R"({"name":"a","count":1,"x":tru})", "expected ident at line 1 column 30"},
      {"{\"name\":\"a\x01\",\"count\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"\xFF\",\"count\":1}", "invalid unicode code point at line 1 column 10"},
      {R"({"name":"a","count":1,"x":1e999})", "number out of range at line 1 column 31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
  Result<Sample> obj = json::parse<Sample>(
      R"( {"extra":{"deep":[1,{"x":null}]},"count":18446744073709551615,"name":"\u00e9\ud83d\ude00\n",
          "minutes":4294967295,"cost":3,"tags":["a","b"],"pause":{"reason":"manual","at":5}} )");
  ASSERT_TRUE(obj) << obj.error_text();
  EXPECT_EQ(obj->name, "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(obj->count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(obj->minutes, 4294967295u);
  EXPECT_EQ(obj->cost, 3.0);
  EXPECT_EQ(obj->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(obj->pause);
  EXPECT_EQ(obj->pause->until, std::nullopt);

  Result<Sample> arr = json::parse<Sample>(R"(["n",7])");
  ASSERT_TRUE(arr) << arr.error_text();
  EXPECT_EQ(arr->name, "n");
  EXPECT_EQ(arr->count, 7u);
  EXPECT_FALSE(arr->minutes);

  Result<Sample> nulls = json::parse<Sample>(R"({"name":"n","count":0,"minutes":null,"cost":null,"pause":null})");
  ASSERT_TRUE(nulls) << nulls.error_text();
  EXPECT_FALSE(nulls->minutes);
  EXPECT_FALSE(nulls->cost);
}

TEST(JsonRecord, NestingLimit) {
  auto nested = [](int depth) {
    return R"({"name":"a","count":1,"x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // The record itself is one level; 127 more arrays make 128 levels in all.
  EXPECT_EQ(error_of(nested(128)), "ok");
  EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 154");
  // Hostile depth fails without exhausting the stack.
  EXPECT_NE(error_of(R"({"x":)" + std::string(1000000, '[')).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonWriter, CompactRecordsOmitAbsentMembers) {
  Sample s;
  s.name = "a\"b\\c\x01\xFF";
  s.count = 3;
  s.cost = std::nan("");
  s.tags = {"x"};
  std::string out;
  json::Writer w(out);
  json::write_value(w, s);
  EXPECT_EQ(out, R"({"name":"a\"b\\c\u0001)" "\xEF\xBF\xBD" R"(","count":3,"cost":null,"tags":["x"]})");
  // What we write reads back (the invalid byte as U+FFFD, the NaN as nothing).
  Result<Sample> back = json::parse<Sample>(out);
  ASSERT_TRUE(back) << back.error_text();
  EXPECT_FALSE(back->cost);
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {{0.25, "0.25"},
                        {3.0, "3.0"},
                        {0.0, "0.0"},
                        {-1.5, "-1.5"},
                        {1e21, "1e21"},
                        {0.1 + 0.2, "0.30000000000000004"},
                        {1e-7, "1e-7"},
                        {-2.5e-300, "-2.5e-300"},
                        {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const Case& c : cases) {
    std::string out;
    json::Writer(out).number(c.value);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(nlohmann::json::parse(out).get<double>(), c.value);
  }
  std::string f;
  json::Writer w(f);
  w.begin_array();
  w.number(0.1f);
  w.number(0.0f);
  w.number(std::numeric_limits<float>::infinity());
  w.number(1.0f / 3.0f);
  w.end_array();
  EXPECT_EQ(f, "[0.1,0.0,null,0.33333334]");
}

TEST(JsonWriter, PrettyFormMatchesIndentedLayout) {
  std::string out;
  json::Writer w(out, json::Writer::Style::kPretty);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.int64(-1);
  w.int64(2);
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.end_array();
  w.key("d");
  w.string("é");
  w.end_object();
  EXPECT_EQ(out, "{\n  \"a\": [\n    -1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": \"é\"\n}");
  EXPECT_EQ(nlohmann::json::parse(out).dump(), R"({"a":[-1,2],"b":{},"c":[],"d":"é"})");
}

}  // namespace
}  // namespace kestrum::core
