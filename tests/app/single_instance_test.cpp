// One agent per user: the lock, the hand-over of a later launch, and what the listener drops.
#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "support/temp_home.h"

namespace kestrum::platform::desktop {
namespace {

void raw_send(const std::filesystem::path& sock, const std::string& text) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndFolder) {
  test::TempHome home;
  std::filesystem::path dir = home.path() / "run" / "kestrum";
  std::filesystem::create_directories(dir.parent_path());
  auto first = claim_single_instance(dir, {{"--x"}, "/"});
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));
  auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*first);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto got = std::async(std::launch::async, [&] { return guard->next_launch(); });
  // Dropped unanswered: not JSON, the wrong shape, and a message over the cap.
  raw_send(dir / "instance.sock", "not json");
  raw_send(dir / "instance.sock", R"({"args":[1],"cwd":"/"})");
  raw_send(dir / "instance.sock", R"({"args":[")" + std::string(kSecondLaunchMaxBytes, 'a') + R"("],"cwd":"/"})");
  auto second = claim_single_instance(dir, {{"--test-mode", "ünïcode"}, "/home/someone"});
  ASSERT_TRUE(second) << second.error_text();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  SecondLaunch launch = got.get();
  EXPECT_EQ(launch.args, (std::vector<std::string>{"--test-mode", "ünïcode"}));
  EXPECT_EQ(launch.cwd, "/home/someone");
}

TEST(SingleInstance, AnotherUsersConnectionIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test::TempHome home;
  std::filesystem::path dir = home.path() / "inst";
  auto first = claim_single_instance(dir, {{}, "/"});
  ASSERT_TRUE(first) << first.error_text();
  auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*first);
  // The socket is private to its owner; open it up so that only the credential check stands.
  ::chmod(home.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "instance.sock").c_str(), 0666);
  // Everything the child needs is made before the fork: after it, only system calls.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  const char msg[] = R"({"args":["from-nobody"],"cwd":"/"})";
  auto got = std::async(std::launch::async, [&] { return guard->next_launch(); });
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    (void)::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);  // refused peers may be cut off at once
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  raw_send(dir / "instance.sock", R"({"args":["from-owner"],"cwd":"/"})");  // also releases the waiter
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's process could not connect";
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get().args, std::vector<std::string>{"from-owner"});
}

// The lock is in one place (the data folder) whatever the environment; the socket's place is
// read from the lock file, so a later launch whose runtime folder differs still hands over.
TEST(SingleInstance, ALaterLaunchFindsTheSocketThroughTheLockWhateverItsEnvironment) {
  test::TempHome home;
  const std::filesystem::path data = home.path() / "data";
  const std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  auto first = claim_single_instance(data, runtime / "kestrum", {{}, "/"});
  ASSERT_TRUE(first) << first.error_text();
  auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*first);
  EXPECT_EQ(guard->listen_failure(), "");
  EXPECT_TRUE(std::filesystem::is_socket(runtime / "kestrum" / "instance.sock"));
  EXPECT_TRUE(std::filesystem::exists(data / "instance.lock"));
  auto got = std::async(std::launch::async, [&] { return guard->next_launch(); });
  // No runtime folder in this launch's environment: its own guess would be the data folder.
  auto second = claim_single_instance(data, data, {{"--from-elsewhere"}, "/"});
  ASSERT_TRUE(second) << second.error_text();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get().args, std::vector<std::string>{"--from-elsewhere"});
}

// A held lock whose holder cannot be reached ends the later launch with an error, never with a
// claim of its own; so does a holder that could listen nowhere.
TEST(SingleInstance, AHeldLockWhoseHolderCannotBeReachedIsAnError) {
  test::TempHome home;
  const std::filesystem::path data = home.path() / "data";
  std::filesystem::create_directories(home.path() / "run");
  auto first = claim_single_instance(data, home.path() / "run" / "kestrum", {{}, "/"});
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(std::filesystem::remove(home.path() / "run" / "kestrum" / "instance.sock"));
  auto second = claim_single_instance(data, data, {{}, "/"});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error_text().find("cannot reach the running instance"), std::string::npos) << second.error_text();

  // Neither folder can hold a socket (a file stands where each folder should be): the lock is
  // kept all the same, and says why nobody can reach it.
  const std::filesystem::path blocked = home.path() / "blocked";
  std::filesystem::create_directories(blocked);
  home.write("blocked/run", "");
  const std::filesystem::path lock_dir = home.path() / "data2";
  std::filesystem::create_directories(lock_dir);
  home.write("data2/instance.sock/x", "");  // a folder where the socket should be
  auto lonely = claim_single_instance(lock_dir, blocked / "run", {{}, "/"});
  ASSERT_TRUE(lonely) << lonely.error_text();
  auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*lonely);
  EXPECT_NE(guard->listen_failure(), "");
  auto later = claim_single_instance(lock_dir, lock_dir, {{}, "/"});
  ASSERT_FALSE(later);
  EXPECT_NE(later.error_text().find("cannot reach the running instance"), std::string::npos) << later.error_text();
}

TEST(SingleInstance, TheFolderComesFromTheRuntimeDirectoryWhenAbsolute) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instance_dir("/data"), std::filesystem::path("/run/user/1000/kestrum"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(instance_dir("/data"), std::filesystem::path("/data"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_dir("/data"), std::filesystem::path("/data"));
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestrum::platform::desktop
