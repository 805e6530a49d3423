// One agent per data folder, whichever program runs it (the desktop agent or the console agent's
// `run`). The agent holds two claims on its data folder for its whole life:
// - an advisory lock on "instance.lock" in the folder, whose content says who holds it (program,
//   process id and, for the desktop agent, the socket that takes a later launch's hand-over);
// - a name of the user's session derived from the folder's path as the program computes it (an
//   abstract-namespace socket on Linux, a named mutex on Windows). No change of files takes it
//   away: when the lock file is removed, or the folder is moved away and another put in its place
//   (a restore) or swapped for a link, a later launch still finds the running agent by its name.
// The system lets go of both when the process ends, so a crashed agent leaves no stale claim.
// The running agent looks at its lock file once a tick and takes the file at the path again when
// it is no longer the one it holds (`AgentInstance::keep`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.h"
#include "platform/descriptor.h"

namespace kestrum::platform {

inline constexpr std::string_view kInstanceLockFileName = "instance.lock";
// The programs that claim a data folder, as their lock file names them.
inline constexpr std::string_view kDesktopAgentProgram = "kestrum_agent";
inline constexpr std::string_view kConsoleAgentProgram = "kestrum_agent_headless";

// Who holds a data folder, as its lock file says.
struct AgentHolder {
  std::string program;              // empty: not said (an older holder, or no readable lock file)
  std::optional<std::int64_t> pid;  // the holder's process id
  std::filesystem::path socket;     // where it takes a later launch's hand-over; empty: nowhere said
  friend bool operator==(const AgentHolder&, const AgentHolder&) = default;
};

// The lock file's content for `holder`: one JSON object {"program":…,"pid":…,"socket":…} (no
// "socket" when it has none).
std::string describe_holder(const AgentHolder& holder);
// What a lock file's content says: the JSON object above, the older form (the absolute path of the
// socket alone), or nothing (empty, unreadable or anything else).
AgentHolder parse_holder(std::string_view text);
// The holder for a message: "the console agent (kestrum_agent_headless, pid 42)", "the desktop
// agent (kestrum_agent, pid 7)", "an agent (pid 7)", "an agent".
std::string holder_text(const AgentHolder& holder);

// The process id of this process.
std::int64_t current_process_id();

// An advisory lock on a file, held until dropped, whose content the holder may write and others
// read. Where the system locks bytes (Windows), the locked range lies past the content, so the
// content stays readable.
class InstanceLockFile {
 public:
  // Opens `path` (created private to the user when missing; never through a link at the path; only
  // for reading where it cannot be written, which a lock works on all the same), locks it without
  // waiting and makes sure the path still names the locked file. nullopt: another holder has it
  // locked, in this process or another.
  static Result<std::optional<InstanceLockFile>> take(const std::filesystem::path& path);

  InstanceLockFile(InstanceLockFile&&) noexcept = default;
  InstanceLockFile& operator=(InstanceLockFile&&) noexcept = default;

  // Replaces the file's content; fails where the file was opened only for reading.
  Status write(std::string_view text);
  // Whether `path` (the one it was taken at) still names the locked file.
  bool still_named() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  InstanceLockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Descriptor fd_;  // closing it lets go of the lock
  std::filesystem::path path_;
};

// The name is held by a process of this user.
struct NameHeld {
  std::optional<std::int64_t> pid;  // its process id, where the system tells it
};

// The name is held by another user's process, or by one that answers nobody: it says nothing of
// this user's agents.
struct NameSquatted {};

class NameClaim;
using NameClaimResult = std::variant<NameClaim, NameHeld, NameSquatted>;

// A claim on a name of the user's session, held until dropped; the system lets go of it when the
// process ends. Held on Linux as a listening abstract-namespace socket ("\0kestrum/<uid>/<name>",
// one namespace per network namespace), whose queued connections `drain` clears; on Windows as a
// named mutex in the session's namespace.
class NameClaim {
 public:
  NameClaim(NameClaim&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  NameClaim& operator=(NameClaim&& other) noexcept;
  ~NameClaim();
  // Accepts and closes the connections of later launches that asked who holds the name.
  void drain();

 private:
  friend Result<NameClaimResult> claim_name(std::string_view name);
  static constexpr std::intptr_t kNone = -1;
  explicit NameClaim(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

// Claims `name` (letters, digits, '-' and '.') for this process.
Result<NameClaimResult> claim_name(std::string_view name);

// The name of the agent that runs on `data_dir` (the path as the program computes it): one per
// folder path, the same in both programs.
std::string agent_name(const std::filesystem::path& data_dir);

// Another agent holds the data folder.
struct AgentRunning {
  AgentHolder holder;  // as its lock file says, or only its process id when the file does not say
};

// The running agent's claims on its data folder.
class AgentInstance {
 public:
  AgentInstance(AgentInstance&&) noexcept = default;
  AgentInstance& operator=(AgentInstance&&) noexcept = default;

  // Writes the socket that takes later launches' hand-overs into the lock file's description.
  void set_socket(const std::filesystem::path& socket);
  // Why the agent holds no name (a later launch that finds the lock file gone cannot find this
  // agent then); empty when it holds one.
  const std::string& name_failure() const { return name_failure_; }

  enum class Kept : std::uint8_t { kSame, kRetaken };
  // Once a tick: clears the name's queued connections, and when the lock file's path no longer
  // names the locked file (removed, replaced, its folder moved or swapped for a link), takes the
  // file at the path again (creating it) and writes the description into it. Fails when that file
  // cannot be made or is locked by another process; the old lock is kept then and the next call
  // tries again.
  Result<Kept> keep();

 private:
  friend Result<std::variant<AgentInstance, AgentRunning>> claim_agent(const std::filesystem::path&,
                                                                      std::string_view);
  AgentInstance(std::optional<NameClaim> name, InstanceLockFile lock, AgentHolder holder, std::string name_failure)
      : name_(std::move(name)), lock_(std::move(lock)), holder_(std::move(holder)),
        name_failure_(std::move(name_failure)) {}
  std::optional<NameClaim> name_;
  InstanceLockFile lock_;
  AgentHolder holder_;
  std::string name_failure_;
};

using AgentClaim = std::variant<AgentInstance, AgentRunning>;

// Claims `data_dir` for `program`. The name comes first: when another agent holds it, no file is
// touched (the lock file is only read for the holder's description). Else the folder (created
// private to the user when missing) and its lock file (created when missing) come next; when
// another process holds the lock, the name is let go again. The first agent's lock file then
// describes it (program and process id).
Result<AgentClaim> claim_agent(const std::filesystem::path& data_dir, std::string_view program);

}  // namespace kestrum::platform
