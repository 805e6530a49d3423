// The portable part of the agent's claim on its data folder: the lock file's description, the
// name derived from the folder's path, the order of the two claims and the per-tick look at the
// lock file. The OS folders take the lock and hold the name.
#include "platform/instance_lock.h"

#include <sodium.h>

#include <array>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/path_text.h"

namespace kestrum::platform {
namespace {

// A lock file holds a few hundred bytes; anything larger is not a description.
constexpr std::size_t kDescriptionMaxBytes = 4096;

// What the lock file at `path` says of the agent whose process id is `pid` (when known): nothing
// of a description that names another process (left there by an earlier agent).
AgentHolder read_holder(const std::filesystem::path& path, std::optional<std::int64_t> pid) {
  Result<std::string> text = read_file(path, kDescriptionMaxBytes);
  AgentHolder holder = text ? parse_holder(*text) : AgentHolder{};
  if (pid && holder.pid && *holder.pid != *pid) holder = AgentHolder{};
  if (pid) holder.pid = pid;
  return holder;
}

}  // namespace

std::string describe_holder(const AgentHolder& holder) {
  nlohmann::ordered_json j;
  j["program"] = holder.program;
  if (holder.pid) j["pid"] = *holder.pid;
  if (!holder.socket.empty()) {
    if (std::optional<std::string> socket = path_to_text(holder.socket)) j["socket"] = *socket;
  }
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AgentHolder parse_holder(std::string_view text) {
  AgentHolder holder;
  if (text.starts_with('/')) {  // the older form: the socket's path alone
    if (std::optional<std::filesystem::path> socket = path_from_text(text)) holder.socket = *socket;
    return holder;
  }
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return holder;
  if (auto it = j.find("program"); it != j.end() && it->is_string()) holder.program = it->get<std::string>();
  if (auto it = j.find("pid"); it != j.end() && it->is_number_integer()) holder.pid = it->get<std::int64_t>();
  if (auto it = j.find("socket"); it != j.end() && it->is_string()) {
    if (std::optional<std::filesystem::path> socket = path_from_text(it->get<std::string>())) holder.socket = *socket;
  }
  return holder;
}

std::string holder_text(const AgentHolder& holder) {
  std::string who = holder.program == kDesktopAgentProgram   ? "the desktop agent"
                    : holder.program == kConsoleAgentProgram ? "the console agent"
                                                             : "an agent";
  std::string details = who == "an agent" ? "" : holder.program;
  if (holder.pid) details += (details.empty() ? "" : ", ") + std::string("pid ") + std::to_string(*holder.pid);
  return details.empty() ? who : who + " (" + details + ")";
}

std::string agent_name(const std::filesystem::path& data_dir) {
  // The path as given, not as it resolves: a folder swapped for a link keeps its name.
  std::filesystem::path normal = data_dir.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();  // "…/kestrum/"
  const std::filesystem::path::string_type& native = normal.native();
  std::array<unsigned char, 16> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(native.data()),
                     native.size() * sizeof(native[0]), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "agent-";
  for (unsigned char b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return name;
}

void AgentInstance::set_socket(const std::filesystem::path& socket) {
  holder_.socket = socket;
  // A lock opened only for reading (a folder that cannot be written) keeps what it holds; a later
  // launch then looks where its own environment says.
  (void)lock_.write(describe_holder(holder_));
}

Result<AgentInstance::Kept> AgentInstance::keep() {
  if (name_) name_->drain();
  if (lock_.still_named()) return Kept::kSame;
  Result<std::optional<InstanceLockFile>> again = InstanceLockFile::take(lock_.path());
  if (!again) return again.error();
  if (!*again) return Error{"the new lock file is locked by another process"};
  lock_ = std::move(**again);
  (void)lock_.write(describe_holder(holder_));
  return Kept::kRetaken;
}

Result<AgentClaim> claim_agent(const std::filesystem::path& data_dir, std::string_view program) {
  const std::filesystem::path lock_path = data_dir / kInstanceLockFileName;
  std::optional<NameClaim> name;
  std::string name_failure;
  Result<NameClaimResult> claimed = claim_name(agent_name(data_dir));
  if (!claimed) {
    name_failure = claimed.error_text();
  } else if (const NameHeld* held = std::get_if<NameHeld>(&*claimed)) {
    return AgentClaim(AgentRunning{read_holder(lock_path, held->pid)});
  } else if (std::holds_alternative<NameSquatted>(*claimed)) {
    name_failure = "the agent's name is held by a process of another user";
  } else {
    name.emplace(std::move(std::get<NameClaim>(*claimed)));
  }
  if (Status made = create_private_dirs(data_dir); !made) {
    return Error{"cannot create " + data_dir.string() + ": " + made.error_text()};
  }
  Result<std::optional<InstanceLockFile>> lock = InstanceLockFile::take(lock_path);
  if (!lock) return lock.error();
  if (!*lock) return AgentClaim(AgentRunning{read_holder(lock_path, std::nullopt)});
  AgentInstance instance(std::move(name), std::move(**lock),
                         AgentHolder{std::string(program), current_process_id(), {}}, std::move(name_failure));
  (void)instance.lock_.write(describe_holder(instance.holder_));
  return AgentClaim(std::move(instance));
}

}  // namespace kestrum::platform
