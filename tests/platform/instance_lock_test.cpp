// One agent per data folder: the claim, what the lock file says of its holder, a later claim
// whatever became of the lock file (removed, its folder replaced or swapped for a link), and the
// running agent taking its lock file again.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/file_info.h"
#include "platform/fs.h"
#include "support/temp_home.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace kestrum::platform {
namespace {

namespace fs = std::filesystem;

AgentHolder on_disk(const fs::path& dir) {
  Result<std::string> text = read_file(dir / kInstanceLockFileName);
  return text ? parse_holder(*text) : AgentHolder{};
}

TEST(InstanceLock, HolderDescriptions) {
  const AgentHolder desktop{std::string(kDesktopAgentProgram), 7, "/run/user/1000/kestrum/instance.sock"};
  EXPECT_EQ(describe_holder(desktop),
            R"({"program":"kestrum_agent","pid":7,"socket":"/run/user/1000/kestrum/instance.sock"})");
  EXPECT_EQ(parse_holder(describe_holder(desktop)), desktop);
  const AgentHolder console{std::string(kConsoleAgentProgram), 42, {}};
  EXPECT_EQ(describe_holder(console), R"({"program":"kestrum_agent_headless","pid":42})");
  EXPECT_EQ(parse_holder(describe_holder(console)), console);
  // The older form: the socket's path alone, written by agents before the description.
  EXPECT_EQ(parse_holder("/run/user/1000/kestrum/instance.sock"),
            (AgentHolder{{}, std::nullopt, "/run/user/1000/kestrum/instance.sock"}));
  for (std::string_view nothing : {"", "x", "[1]", R"({"program":1,"pid":"7"})"}) {
    EXPECT_EQ(parse_holder(nothing), AgentHolder{}) << nothing;
  }

  EXPECT_EQ(holder_text(desktop), "the desktop agent (kestrum_agent, pid 7)");
  EXPECT_EQ(holder_text(console), "the console agent (kestrum_agent_headless, pid 42)");
  EXPECT_EQ(holder_text(AgentHolder{"other", 9, {}}), "an agent (pid 9)");
  EXPECT_EQ(holder_text(AgentHolder{}), "an agent");

  // One name per folder path as given.
  EXPECT_EQ(agent_name("/home/a/.config/kestrum"), agent_name("/home/a/.config/./kestrum/"));
  EXPECT_NE(agent_name("/home/a/.config/kestrum"), agent_name("/home/b/.config/kestrum"));
}

TEST(InstanceLock, OneClaimPerFolderAndItsLockFileSaysWho) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";  // made by the claim
  Result<AgentClaim> first = claim_agent(dir, kConsoleAgentProgram);
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(std::holds_alternative<AgentInstance>(*first));
  EXPECT_EQ(std::get<AgentInstance>(*first).name_failure(), "");
  const AgentHolder self{std::string(kConsoleAgentProgram), current_process_id(), {}};
  EXPECT_EQ(on_disk(dir), self);

  // A later claim of either program finds it (the same process counts as another holder here).
  Result<AgentClaim> later = claim_agent(dir, kDesktopAgentProgram);
  ASSERT_TRUE(later) << later.error_text();
  ASSERT_TRUE(std::holds_alternative<AgentRunning>(*later));
  EXPECT_EQ(std::get<AgentRunning>(*later).holder, self);

  // The socket goes into the description.
  std::get<AgentInstance>(*first).set_socket("/run/x/instance.sock");
  EXPECT_EQ(on_disk(dir).socket, fs::path("/run/x/instance.sock"));

  // Another folder is claimed on its own; a folder let go is claimed again.
  Result<AgentClaim> other = claim_agent(home.path() / "other", kDesktopAgentProgram);
  ASSERT_TRUE(other) << other.error_text();
  EXPECT_TRUE(std::holds_alternative<AgentInstance>(*other));
  first = Error{"let go"};
  Result<AgentClaim> again = claim_agent(dir, kDesktopAgentProgram);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_TRUE(std::holds_alternative<AgentInstance>(*again));
}

// What becomes of a lock file under a running agent, as a user or a restore does it.
struct LockFate {
  const char* name;
  std::function<void(const fs::path& dir)> apply;
};

std::vector<LockFate> lock_fates() {
  std::vector<LockFate> fates{
      {"removed", [](const fs::path& dir) { ASSERT_TRUE(fs::remove(dir / kInstanceLockFileName)); }},
      {"folder replaced by a restored copy",
       [](const fs::path& dir) {
         fs::rename(dir, fs::path(dir).concat(".moved"));
         fs::copy(fs::path(dir).concat(".moved"), dir, fs::copy_options::recursive);
       }},
  };
#ifndef _WIN32  // links to folders need a privilege on Windows
  fates.push_back({"folder swapped for a link", [](const fs::path& dir) {
                     const fs::path elsewhere = fs::path(dir).concat(".elsewhere");
                     fs::create_directories(elsewhere);
                     fs::rename(dir, fs::path(dir).concat(".old"));
                     fs::create_directory_symlink(elsewhere, dir);
                   }});
#endif
  return fates;
}

TEST(InstanceLock, ALaterClaimFindsTheAgentWhateverBecameOfItsLockFile) {
  for (const LockFate& fate : lock_fates()) {
    SCOPED_TRACE(fate.name);
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    Result<AgentClaim> first = claim_agent(dir, kConsoleAgentProgram);
    ASSERT_TRUE(first) << first.error_text();
    AgentInstance& agent = std::get<AgentInstance>(*first);
    const std::optional<FileInfo> held = file_info(dir / kInstanceLockFileName, /*follow_links=*/false);
    ASSERT_TRUE(held);
    fate.apply(dir);
    const std::optional<FileInfo> now = file_info(dir / kInstanceLockFileName, /*follow_links=*/false);
    const bool lock_there = now.has_value();
    // Where a file removed while open keeps its name until the last handle closes (Windows), the
    // removed lock file is still the held one.
    const bool still_held = now && now->identity == held->identity;

    // Found by its name; the lock file is not made by the later claim.
    Result<AgentClaim> later = claim_agent(dir, kDesktopAgentProgram);
    ASSERT_TRUE(later) << later.error_text();
    ASSERT_TRUE(std::holds_alternative<AgentRunning>(*later));
#ifndef _WIN32
    EXPECT_EQ(std::get<AgentRunning>(*later).holder.pid, current_process_id());
#endif
    EXPECT_EQ(fs::exists(dir / kInstanceLockFileName), lock_there);

    // The running agent takes the file at the path again, once.
    Result<AgentInstance::Kept> kept = agent.keep();
    ASSERT_TRUE(kept) << kept.error_text();
    if (still_held) {
      EXPECT_EQ(*kept, AgentInstance::Kept::kSame);
      continue;
    }
    EXPECT_EQ(*kept, AgentInstance::Kept::kRetaken);
    EXPECT_EQ(on_disk(dir), (AgentHolder{std::string(kConsoleAgentProgram), current_process_id(), {}}));
    kept = agent.keep();
    ASSERT_TRUE(kept) << kept.error_text();
    EXPECT_EQ(*kept, AgentInstance::Kept::kSame);
    Result<std::optional<InstanceLockFile>> taken = InstanceLockFile::take(dir / kInstanceLockFileName);
    ASSERT_TRUE(taken) << taken.error_text();
    EXPECT_FALSE(taken->has_value()) << "the new lock file is not locked";
  }
}

// The folder gone with nothing in its place: the agent cannot take a lock file again and says so
// at every look until the folder is back.
TEST(InstanceLock, AFolderMovedAwayIsTakenAgainOnceItIsBack) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  Result<AgentClaim> first = claim_agent(dir, kDesktopAgentProgram);
  ASSERT_TRUE(first) << first.error_text();
  AgentInstance& agent = std::get<AgentInstance>(*first);
  fs::rename(dir, home.path() / "away");
  EXPECT_FALSE(agent.keep());
  EXPECT_FALSE(agent.keep());
  fs::create_directories(dir);
  Result<AgentInstance::Kept> kept = agent.keep();
  ASSERT_TRUE(kept) << kept.error_text();
  EXPECT_EQ(*kept, AgentInstance::Kept::kRetaken);
}

#ifndef _WIN32
// Abstract socket names are open to every user of the machine: one bound by another user's process
// says nothing of this user's agents, and takes neither folder nor lock away from them.
TEST(InstanceLock, ANameHeldByAnotherUserIsNotAnAgent_Linux) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to bind as another user";
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  const std::string name = "kestrum/" + std::to_string(::getuid()) + "/" + agent_name(dir);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1) << "the other user's process could not bind the name";
  ::close(ready[0]);

  Result<AgentClaim> claim = claim_agent(dir, kConsoleAgentProgram);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(claim) << claim.error_text();
  ASSERT_TRUE(std::holds_alternative<AgentInstance>(*claim));
  EXPECT_EQ(std::get<AgentInstance>(*claim).name_failure(), "the agent's name is held by a process of another user");
}
#endif

}  // namespace
}  // namespace kestrum::platform
