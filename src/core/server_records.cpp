#include "core/server_records.h"

#include <array>

#include <nlohmann/json.hpp>

namespace kestrum::core {

using json::field;
using json::Presence;

namespace {

constexpr std::array<json::FieldSpec<Command>, 3> kCommandFields = {
    field<&Command::id>("id", Presence::kRequired),
    field<&Command::kind>("kind", Presence::kRequired),
    field<&Command::minutes>("minutes", Presence::kOptional),
};

constexpr std::array<json::FieldSpec<ProjectPrompt>, 2> kProjectPromptFields = {
    field<&ProjectPrompt::id>("id", Presence::kRequired),
    field<&ProjectPrompt::name>("name", Presence::kRequired),
};

constexpr std::array<json::FieldSpec<WebAiObservation>, 6> kWebAiObservationFields = {
    field<&WebAiObservation::tool>("tool", Presence::kRequired),
    field<&WebAiObservation::external_id>("external_id", Presence::kRequired),
    field<&WebAiObservation::state>("state", Presence::kRequired),
    field<&WebAiObservation::title>("title", Presence::kOptional),
    field<&WebAiObservation::elapsed_sec>("elapsedSec", Presence::kOptional),
    field<&WebAiObservation::chat_project_id>("chatProjectId", Presence::kOptional),
};

constexpr std::array<json::FieldSpec<ProjectTerms>, 5> kProjectTermsFields = {
    field<&ProjectTerms::id>("id", Presence::kRequired),
    field<&ProjectTerms::name>("name", Presence::kRequired),
    field<&ProjectTerms::personal>("personal", Presence::kRequired),
    field<&ProjectTerms::keywords>("keywords", Presence::kOptional),
    field<&ProjectTerms::title_terms>("titleTerms", Presence::kOptional),
};

constexpr std::array<json::FieldSpec<ProjectsResponse>, 1> kProjectsResponseFields = {
    field<&ProjectsResponse::projects>("projects", Presence::kRequired),
};

constexpr std::array<json::FieldSpec<WirePause>, 3> kWirePauseFields = {
    field<&WirePause::at>("at", Presence::kRequired),
    field<&WirePause::until>("until", Presence::kOptional),
    field<&WirePause::source>("source", Presence::kRequired),
};

constexpr std::array<json::FieldSpec<HeartbeatResponse>, 4> kHeartbeatResponseFields = {
    field<&HeartbeatResponse::commands>("commands", Presence::kRequired),
    field<&HeartbeatResponse::prompt>("prompt", Presence::kOptional),
    field<&HeartbeatResponse::pause>("pause", Presence::kOptional),
    field<&HeartbeatResponse::locale>("locale", Presence::kOptional),
};

// How a generic value is named in a type error; like the text reader, never quoting a string.
std::string describe_value(const nlohmann::json& v) {
  json::Number n;
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      n.kind = json::Number::Kind::kUnsigned;
      n.u = v.get<std::uint64_t>();
      return json::describe_number(n);
    case nlohmann::json::value_t::number_integer:
      n.kind = json::Number::Kind::kSigned;
      n.i = v.get<std::int64_t>();
      return json::describe_number(n);
    case nlohmann::json::value_t::number_float:
      n.kind = json::Number::Kind::kFloat;
      n.f = v.get<double>();
      return json::describe_number(n);
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

// `productive`: null is nothing, any number a double, anything else an error.
Result<std::optional<double>> read_productive(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<double>();
  if (v.is_number()) return std::optional<double>(v.get<double>());
  return Error{"invalid type: " + describe_value(v) + ", expected f64"};
}

}  // namespace

const json::RecordSpec<Command>& record_spec(std::type_identity<Command>) {
  static const json::RecordSpec<Command> spec{"Command", kCommandFields, 3};
  return spec;
}

const json::RecordSpec<ProjectPrompt>& record_spec(std::type_identity<ProjectPrompt>) {
  static const json::RecordSpec<ProjectPrompt> spec{"ProjectPrompt", kProjectPromptFields, 2};
  return spec;
}

const json::RecordSpec<WebAiObservation>& record_spec(std::type_identity<WebAiObservation>) {
  static const json::RecordSpec<WebAiObservation> spec{"WebAiObservation", kWebAiObservationFields, 3};
  return spec;
}

const json::RecordSpec<ProjectTerms>& record_spec(std::type_identity<ProjectTerms>) {
  static const json::RecordSpec<ProjectTerms> spec{"ProjectTerms", kProjectTermsFields, 3};
  return spec;
}

const json::RecordSpec<ProjectsResponse>& record_spec(std::type_identity<ProjectsResponse>) {
  static const json::RecordSpec<ProjectsResponse> spec{"ProjectsResponse", kProjectsResponseFields, 1};
  return spec;
}

const json::RecordSpec<WirePause>& record_spec(std::type_identity<WirePause>) {
  static const json::RecordSpec<WirePause> spec{"WirePause", kWirePauseFields, 3};
  return spec;
}

const json::RecordSpec<HeartbeatResponse>& record_spec(std::type_identity<HeartbeatResponse>) {
  static const json::RecordSpec<HeartbeatResponse> spec{"HeartbeatResponse", kHeartbeatResponseFields, 1};
  return spec;
}

bool read_wire_pause(json::Reader& r, ReplyPause& out) {
  if (r.peek() == json::Token::kNull) {
    out = ReplyPause{ReplyPause::Kind::kNull, {}};
    return r.read_null();
  }
  out.kind = ReplyPause::Kind::kPause;
  return json::read_value(r, out.pause);
}

bool read_value(json::Reader& r, ReplyPause& out) { return read_wire_pause(r, out); }

void write_value(json::Writer& w, const ReplyPause& value) {
  if (value.kind == ReplyPause::Kind::kPause) json::write_value(w, value.pause);
  else w.null();
}

bool deserialize_command(json::Reader& r, Command& out) { return json::read_value(r, out); }

bool deserialize_project_prompt(json::Reader& r, std::optional<ProjectPrompt>& out) {
  return json::read_value(r, out);
}

bool deserialize_project_terms(json::Reader& r, std::vector<ProjectTerms>& out) {
  return json::read_value(r, out);
}

bool deserialize_web_ai_observation(json::Reader& r, std::optional<WebAiObservation>& out) {
  return json::read_value(r, out);
}

Result<SplitRaw> deserialize_split_raw(const nlohmann::json& value) {
  SplitRaw split;
  if (value.is_object()) {
    auto it = value.find("productive");
    if (it == value.end()) return split;
    Result<std::optional<double>> productive = read_productive(*it);
    if (!productive) return productive.error();
    split.productive = *productive;
    return split;
  }
  if (value.is_array()) {
    if (value.empty()) return split;
    if (value.size() > 1) {
      return Error{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    }
    Result<std::optional<double>> productive = read_productive(value[0]);
    if (!productive) return productive.error();
    split.productive = *productive;
    return split;
  }
  return Error{"invalid type: " + describe_value(value) + ", expected struct SplitRaw"};
}

}  // namespace kestrum::core
