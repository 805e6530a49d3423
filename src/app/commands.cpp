#include "app/commands.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace kestrum::app {

using nlohmann::json;

struct Responder::State {
  std::string command;
  std::function<void(CommandResult)> deliver;
  std::atomic<bool> answered{false};
  ~State() {
    if (!answered.exchange(true) && deliver) deliver(make_error("command " + command + " ended without an answer"));
  }
};

Responder::Responder(std::string command, std::function<void(CommandResult)> deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::answer(CommandResult result) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(result));
}

Status CommandRegistry::add_sync(std::string name, std::vector<std::string> arg_keys, SyncCommand fn) {
  if (entries_.contains(name)) return make_error("command " + name + " is registered twice");
  entries_.emplace(std::move(name), CommandEntry{std::move(arg_keys), std::move(fn), {}});
  return {};
}

Status CommandRegistry::add_async(std::string name, std::vector<std::string> arg_keys, AsyncCommand fn) {
  if (entries_.contains(name)) return make_error("command " + name + " is registered twice");
  entries_.emplace(std::move(name), CommandEntry{std::move(arg_keys), {}, std::move(fn)});
  return {};
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

Error type_error(const CommandCall& call, std::string_view key, std::string_view wanted, const json& found) {
  return make_error("command " + call.name + ": argument \"" + std::string(key) + "\" must be " + std::string(wanted) +
                    ", found " + describe_json_value(found));
}

Error missing(const CommandCall& call, std::string_view key) {
  return make_error("command " + call.name + ": missing required argument \"" + std::string(key) + "\"");
}

const json* present(const CommandCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return missing(call, key);
  if (!v->is_boolean()) return type_error(call, key, "a boolean", *v);
  return v->get<bool>();
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return missing(call, key);
  if (!v->is_string()) return type_error(call, key, "a string", *v);
  return v->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return type_error(call, key, "a string", *v);
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::uint32_t>> arg_opt_u32(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return std::optional<std::uint32_t>{};
  bool ok = (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) ||
            (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
             v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
  if (!ok) return type_error(call, key, "an unsigned 32-bit integer", *v);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
}

Result<std::optional<std::int64_t>> arg_opt_i64(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return std::optional<std::int64_t>{};
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return type_error(call, key, "a 64-bit integer", *v);
  }
  if (!v->is_number_integer()) return type_error(call, key, "an integer", *v);
  return std::optional<std::int64_t>(v->get<std::int64_t>());
}

Result<std::optional<std::vector<std::string>>> arg_opt_string_list(const CommandCall& call, std::string_view key) {
  const json* v = present(call, key);
  if (v == nullptr) return std::optional<std::vector<std::string>>{};
  if (!v->is_array()) return type_error(call, key, "a sequence of strings", *v);
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& e : *v) {
    if (!e.is_string()) return type_error(call, key, "a sequence of strings", e);
    out.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<json> arg_json(const CommandCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end()) return missing(call, key);
  return *it;
}

Result<CommandCall> parse_page_message(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return make_error("message too large");
  json m = json::parse(text.begin(), text.end(), nullptr, false);
  if (m.is_discarded()) return make_error("message is not JSON");
  if (!m.is_object()) return make_error("message is not a command call");
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return make_error("message names no command");
  }
  CommandCall call;
  call.name = cmd->get<std::string>();
  auto args = m.find("args");
  if (args != m.end() && !args->is_null()) {
    if (!args->is_object()) {
      return make_error("command " + call.name + ": arguments must be a map, found " + describe_json_value(*args));
    }
    call.args = std::move(*args);
  }
  return call;
}

Status check_argument_keys(const CommandCall& call, const CommandEntry& entry) {
  for (const auto& [key, value] : call.args.items()) {
    if (std::find(entry.arg_keys.begin(), entry.arg_keys.end(), key) == entry.arg_keys.end()) {
      return make_error("command " + call.name + ": unexpected argument \"" + key + "\"");
    }
  }
  return {};
}

namespace {
// Marks a binary value that carries finished JSON text.
constexpr std::uint8_t kJsonTextSubtype = 0x4a;
}  // namespace

json json_text_answer(std::string text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

std::string reply_text(const CommandResult& result) {
  if (result.ok() && result.value().is_binary() && result.value().get_binary().has_subtype() &&
      result.value().get_binary().subtype() == kJsonTextSubtype) {
    const auto& bytes = result.value().get_binary();
    return "{\"ok\":" + std::string(bytes.begin(), bytes.end()) + "}";
  }
  json r = json::object();
  if (result.ok()) {
    r["ok"] = result.value();
  } else {
    r["err"] = result.error_text();
  }
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kestrum::app
