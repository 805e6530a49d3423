// Commands the pages call by name: the registry the program fills (each command sync, answered
// on the UI thread inside the call, or async, answered later from the worker pool), the readers of
// named arguments with error texts that name the command and the key, and the once-only answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kestrum::app {

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // always an object
  std::string label;                                // the calling window
  std::string origin;                               // the calling page's origin
};

// A JSON value, or an error text the page's promise rejects with.
using CommandResult = Result<nlohmann::json>;

// Answers a call once, from any thread; later answers are dropped. A responder that goes away
// unanswered answers "command <name> ended without an answer".
class Responder {
 public:
  Responder() = default;
  Responder(std::string command, std::function<void(CommandResult)> deliver);
  void answer(CommandResult result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using SyncCommand = std::function<CommandResult(const CommandCall&)>;
using AsyncCommand = std::function<void(const CommandCall&, Responder)>;

struct CommandEntry {
  std::vector<std::string> arg_keys;  // every key a call may carry
  SyncCommand sync;                   // exactly one of the two is set
  AsyncCommand async;
};

class CommandRegistry {
 public:
  // Fails when the name is taken.
  Status add_sync(std::string name, std::vector<std::string> arg_keys, SyncCommand fn);
  Status add_async(std::string name, std::vector<std::string> arg_keys, AsyncCommand fn);
  const CommandEntry* find(std::string_view name) const;
  // Every command by name, in name order.
  const std::map<std::string, CommandEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

// What a JSON value is, for error texts; a string's contents are never quoted.
std::string describe_json_value(const nlohmann::json& v);

// Argument readers. A missing key and null both count as absent; "optional" readers answer
// nullopt for that, the others fail.
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::uint32_t>> arg_opt_u32(const CommandCall& call, std::string_view key);
Result<std::optional<std::int64_t>> arg_opt_i64(const CommandCall& call, std::string_view key);
Result<std::optional<std::vector<std::string>>> arg_opt_string_list(const CommandCall& call, std::string_view key);
Result<nlohmann::json> arg_json(const CommandCall& call, std::string_view key);

// The largest message a page may send; longer ones are refused unread.
inline constexpr std::size_t kMaxPageMessageBytes = 8u << 20;

// A page message read into a call: {"cmd": name, "args": object or absent/null}.
Result<CommandCall> parse_page_message(std::string_view text);

// Checks the call's argument keys against the command's: an unexpected key fails.
Status check_argument_keys(const CommandCall& call, const CommandEntry& entry);

// An answer given as finished JSON text, sent to the page as it stands (for answers whose key
// order or number formatting is fixed, such as the status and configuration answers). The text
// must be one complete JSON value.
nlohmann::json json_text_answer(std::string text);

// The text the page receives: {"ok": value} or {"err": text}. Invalid UTF-8 is replaced.
std::string reply_text(const CommandResult& result);

}  // namespace kestrum::app
