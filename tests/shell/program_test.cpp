// The real desktop program under Xvfb: a start in a temporary home with a spill file of an
// earlier run, a second launch beside it, and a stop by SIGTERM; one agent per data folder with
// the console agent (the real kestrum_agent_headless) beside it, whatever became of the lock file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/json_record.h"
#include "core/outbox.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace kestrum::shell {
namespace {

using namespace std::chrono_literals;

using test::wait_for;

using test::Xvfb;

core::Segment segment(const std::string& start, const std::string& app) {
  core::Segment s;
  s.start = start;
  s.end = start;
  s.app_name = app;
  return s;
}

// A temporary home holding a paired configuration, a spill file of an earlier run with
// `segments`, and a private runtime folder for the single-instance socket.
struct AgentHome {
  explicit AgentHome(const std::vector<core::Segment>& segments)
      : data(home.data_dir()), runtime(home.path() / "run"),
        spill(core::serialize_spill(segments, std::vector<core::AiSessionOut>{}).bytes) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    home.write(".config/kestrum/config.json",
               R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,)"
               R"("screenshots":false,"ocr":false,"listener_key":"klk_e2e","autostart":false,"privacy_v2":true})");
    home.write(".config/kestrum/pending-upload.json", spill);
  }
  test::EnvChanges env(const Xvfb& x) const {
    return {{"DISPLAY", x.display()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"NO_AT_BRIDGE", "1"},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  }
  test::TempHome home;
  std::filesystem::path data, runtime;
  std::string spill;
};

// The spill file still holds the earlier run's segments, first and unchanged. The running agent
// may add its own: the widget surfaced by a second launch is a foreground window it records, and
// every record it takes into its outbox is written to the spill file at once.
void expect_spill_keeps(const std::filesystem::path& data, const std::vector<core::Segment>& earlier) {
  Result<core::Spill> now = core::json::parse<core::Spill>(test::read_file(data / "pending-upload.json"));
  ASSERT_TRUE(now) << now.error_text();
  ASSERT_GE(now->segments.size(), earlier.size());
  for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(now->segments[i], earlier[i]) << i;
}

TEST(DesktopProgram, SecondLaunchLeavesTheFirstAloneAndSigtermSpills) {
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  const std::vector<core::Segment> earlier{segment("2026-12-17T08:00:00+00:00", "a"),
                                     segment("2026-12-17T08:01:00+00:00", "b")};
  AgentHome h(earlier);
  test::TempHome& home = h.home;
  const std::filesystem::path& data = h.data;
  const std::string& spill = h.spill;
  const test::EnvChanges env = h.env(*x);
  test::RunningProgram first(KESTRUM_AGENT_PATH, {}, env);
  const std::string replay = "replaying spill: 2 segments / 0 sessions from a previous run";
  ASSERT_TRUE(wait_for([&] { return test::log_messages(home).find(replay) != std::string::npos; }, 20s))
      << first.err_so_far();
  // The replayed records are back in the spill file at once.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "pending-upload.json"); }, 5s));
  EXPECT_EQ(test::read_file(data / "pending-upload.json"), spill);
  const std::string config_before = test::read_file(data / "config.json");

  test::ProgramResult second = test::run_program(KESTRUM_AGENT_PATH, {"--test-mode-not"}, env, 30s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  expect_spill_keeps(data, earlier);
  EXPECT_EQ(test::read_file(data / "config.json"), config_before);
  EXPECT_TRUE(wait_for(
      [&] { return test::log_messages(home).find("second launch attempt — surfacing the running instance") != std::string::npos; },
      10s));

  first.terminate();
  test::ProgramResult end = first.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  Result<core::Config> saved = core::parse_config(test::read_file(data / "config.json"));
  ASSERT_TRUE(saved) << saved.error_text();
  EXPECT_EQ(saved->device_token, "tok");
  EXPECT_EQ(saved->listener_key, "klk_e2e");
  expect_spill_keeps(data, earlier);
  const std::string log = test::log_messages(home);
  EXPECT_EQ(log.find(replay), log.rfind(replay)) << "the second launch replayed the spill file:\n" << log;
}

// One agent per user whatever a later launch's environment: without the runtime folder a later
// launch still finds the running agent through the lock in the data folder and hands over; when
// the running agent cannot be reached at all, a later launch says so and ends with an error,
// touching none of its files.
TEST(DesktopProgram, ALaterLaunchNeverBecomesASecondAgent) {
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  const std::vector<core::Segment> earlier{segment("2026-12-17T08:00:00+00:00", "a")};
  AgentHome h(earlier);
  const test::EnvChanges env = h.env(*x);
  test::RunningProgram first(KESTRUM_AGENT_PATH, {}, env);
  const std::string replay = "replaying spill: 1 segments / 0 sessions from a previous run";
  ASSERT_TRUE(wait_for([&] { return test::log_messages(h.home).find(replay) != std::string::npos; }, 20s))
      << first.err_so_far();
  ASSERT_TRUE(wait_for([&] { return std::filesystem::is_socket(h.runtime / "kestrum" / "instance.sock"); }, 20s));
  const std::string config_before = test::read_file(h.data / "config.json");

  test::EnvChanges no_runtime = env;
  no_runtime.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
  test::ProgramResult handed = test::run_program(KESTRUM_AGENT_PATH, {}, no_runtime, 30s);
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  EXPECT_TRUE(wait_for(
      [&] { return test::log_messages(h.home).find("second launch attempt — surfacing the running instance") != std::string::npos; },
      10s));

  ASSERT_TRUE(std::filesystem::remove(h.runtime / "kestrum" / "instance.sock"));
  for (const test::EnvChanges& e : {env, no_runtime}) {
    test::ProgramResult refused = test::run_program(KESTRUM_AGENT_PATH, {}, e, 30s);
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("kestrum agent: single instance: cannot reach the running instance"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("not starting a second agent"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(test::read_file(h.data / "config.json"), config_before);
  expect_spill_keeps(h.data, earlier);

  first.terminate();
  test::ProgramResult end = first.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  const std::string log = test::log_messages(h.home);
  EXPECT_EQ(log.find(replay), log.rfind(replay)) << "a later launch replayed the spill file:\n" << log;
}

// Whether `path` is opened within `limit`, watched through inotify (set up before `cause` runs).
bool opened_within(const std::filesystem::path& path, const std::function<void()>& cause,
                   std::chrono::milliseconds limit) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  const bool watched = ::inotify_add_watch(fd, path.c_str(), IN_OPEN) >= 0;
  cause();
  bool opened = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (watched && !opened && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      opened = ::read(fd, buf, sizeof buf) > 0;
    }
  }
  ::close(fd);
  return opened;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Losing the display (the X server ends under the agent) runs the exit handling before the process
// ends: the open segment, which only the exit handling closes this early, reaches
// pending-upload.json behind the earlier run's records, and the configuration is saved.
TEST(DesktopProgram, LosingTheDisplayRunsTheExitHandling) {
  auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  const std::vector<core::Segment> earlier{segment("2026-12-17T08:00:00+00:00", "a")};
  AgentHome h(earlier);
  // A window whose application has a desktop entry with an icon: the capture reads the icon the
  // first time it sees the window, which tells the test that the window's segment is open.
  static constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
      0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
      0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const std::filesystem::path icon =
      h.home.write(".local/share/icons/kestrum-check.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  h.home.write(".local/share/applications/kestrum-check.desktop",
               "[Desktop Entry]\nType=Application\nName=Kestrum Check\nStartupWMClass=kestrumcheck\nExec=xmessage\nIcon=" +
                   icon.string() + "\n");
  test::RunningProgram agent(KESTRUM_AGENT_PATH, {}, h.env(*x));
  ASSERT_TRUE(wait_for([&] { return test::log_messages(h.home).find("replaying spill") != std::string::npos; }, 20s))
      << agent.err_so_far();
  auto window = x->spawn("xmessage", {"-name", "kestrumcheck", "-title", "Check window", "check"});
  const auto id = x->wait_window("kestrumcheck");
  ASSERT_TRUE(id) << window->err_so_far();
  ASSERT_TRUE(opened_within(
      icon, [&] { EXPECT_EQ(x->run("xdotool", {"windowfocus", "--sync", std::to_string(*id)}).exit_code, 0); }, 20s))
      << agent.err_so_far();
  EXPECT_EQ(test::read_file(h.data / "pending-upload.json").find("Kestrum Check"), std::string::npos);
  const ino_t config_before = inode_of(h.data / "config.json");

  x.reset();  // the X server ends
  test::ProgramResult end = agent.wait(30s);
  EXPECT_EQ(end.exit_code, 1) << end.err;
  Result<core::Spill> spilled = core::json::parse<core::Spill>(test::read_file(h.data / "pending-upload.json"));
  ASSERT_TRUE(spilled) << spilled.error_text();
  ASSERT_EQ(spilled->segments.size(), 2u) << test::read_file(h.data / "pending-upload.json");
  EXPECT_EQ(spilled->segments[0], earlier[0]);
  EXPECT_EQ(spilled->segments[1].app_name, "Kestrum Check");
  EXPECT_EQ(spilled->segments[1].window_title, "Check window");
  EXPECT_NE(inode_of(h.data / "config.json"), config_before);  // written again at the end
  Result<core::Config> saved = core::parse_config(test::read_file(h.data / "config.json"));
  ASSERT_TRUE(saved) << saved.error_text();
  EXPECT_EQ(saved->device_token, "tok");
  EXPECT_NE(test::log_messages(h.home).find("display: the connection to the display was lost — saving and ending"),
            std::string::npos);
}

// The files of a folder and their content.
std::map<std::string, std::string> folder_content(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out[entry.path().filename().string()] = entry.is_regular_file() ? test::read_file(entry.path()) : "(folder)";
  }
  return out;
}

// A read-only data folder: a read-only bind mount in a mount namespace of the agent's own (tests run
// as root here, and root writes through mode bits). The agent says at once that it cannot write
// there, on standard error since agent.log cannot be written either; it replays the earlier run's
// records and says that the file, which it cannot replace, replays them again at the next start; at
// the end it says what it could not save. The folder's files stay as they were, none is added.
TEST(DesktopProgram, AReadOnlyDataFolderIsSaidAndKeepsWhatItHolds) {
  const std::filesystem::path unshare = "/usr/bin/unshare";
  if (!std::filesystem::exists(unshare) || test::run_program(unshare, {"-rm", "true"}, {}, 30s).exit_code != 0) {
    GTEST_SKIP() << "no private mount namespace here (unshare -rm)";
  }
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  const std::vector<core::Segment> earlier{segment("2026-12-17T08:00:00+00:00", "a"),
                                     segment("2026-12-17T08:01:00+00:00", "b")};
  AgentHome h(earlier);
  h.home.write(".config/kestrum/instance.lock", "");  // left by an earlier run, as the folder was writable then
  std::filesystem::permissions(h.data, std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> before = folder_content(h.data);

  test::RunningProgram agent(
      unshare,
      {"-rm", "sh", "-c", R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$1")", h.data.string(),
       KESTRUM_AGENT_PATH},
      h.env(*x));
  const std::string replay = "[agent] replaying spill: 2 segments / 0 sessions from a previous run\n";
  ASSERT_TRUE(wait_for([&] { return agent.err_so_far().find(replay) != std::string::npos; }, 20s)) << agent.err_so_far();
  agent.terminate();
  test::ProgramResult end = agent.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  const std::string said_at_start = "[agent] data folder " + h.data.string() +
                                    " cannot be written (Read-only file system) — settings and unsent records are kept "
                                    "in memory and written once it can be\n";
  EXPECT_TRUE(end.err.starts_with(said_at_start)) << end.err;
  EXPECT_NE(end.err.find(replay + "[agent] pending-upload.json could not be written back (Read-only file system) — it "
                                  "stays as it is, so its records are sent again at every start until it can be "
                                  "written, even once delivered\n"),
            std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("[agent] config.json could not be written (Read-only file system)"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find(" AI sessions could not be saved to pending-upload.json (Read-only file system) — those it did "
                         "not hold already are lost\n"),
            std::string::npos)
      << end.err;
  EXPECT_EQ(folder_content(h.data), before);
}

// A stop signal at any moment of start-up loses nothing: the spill file of the earlier run is
// either untouched or written back whole, and config.json stays readable.
TEST(DesktopProgram, SigtermDuringStartUpLosesNothing) {
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  for (auto delay : {0ms, 30ms, 150ms, 600ms}) {
    AgentHome h({segment("2026-12-17T08:00:00+00:00", "a")});
    test::RunningProgram agent(KESTRUM_AGENT_PATH, {}, h.env(*x));
    std::this_thread::sleep_for(delay);
    agent.terminate();
    test::ProgramResult end = agent.wait(30s);
    EXPECT_TRUE(end.exit_code == 0 || end.exit_code == 128 + 15) << delay.count() << " ms: " << end.err;
    EXPECT_EQ(test::read_file(h.data / "pending-upload.json"), h.spill) << delay.count() << " ms";
    Result<core::Config> saved = core::parse_config(test::read_file(h.data / "config.json"));
    ASSERT_TRUE(saved) << delay.count() << " ms";
    EXPECT_EQ(saved->device_token, "tok");
  }
}

// ---- one agent per data folder ------------------------------------------------------------------

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The process id the lock file names, and whether another process holds its lock.
std::optional<std::int64_t> lock_holder_pid(const std::filesystem::path& lock) {
  std::error_code ec;
  if (!std::filesystem::exists(lock, ec)) return std::nullopt;
  const nlohmann::json j = nlohmann::json::parse(test::read_file(lock), nullptr, false);
  if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer()) return std::nullopt;
  return j["pid"].get<std::int64_t>();
}

bool lock_held(const std::filesystem::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The desktop agent and the console agent's `run` exclude each other on one data folder: the
// second to start ends at once with a message naming the running one and status 1, touching no
// file; `status` works beside either. Neither drops what the other left in pending-upload.json:
// the desktop agent replays the console agent's session, the console agent keeps the desktop
// agent's segments.
TEST(DesktopProgram, OneAgentPerDataFolderWhicheverProgram) {
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  const std::vector<core::Segment> earlier{segment("2026-12-17T08:00:00+00:00", "a"),
                                           segment("2026-12-17T08:01:00+00:00", "b")};
  AgentHome h(earlier);
  core::AiSessionOut session;
  session.tool = "codex";
  session.start = "2026-12-17T07:00:00+00:00";
  session.end = "2026-12-17T07:30:00+00:00";
  session.source = "probe";
  session.external_id = "console-1";
  h.home.write(".config/kestrum/pending-upload.json",
               core::serialize_spill(earlier, std::vector<core::AiSessionOut>{session}).bytes);
  const test::EnvChanges env = h.env(*x);
  const std::filesystem::path spill = h.data / "pending-upload.json";
  auto expect_spill_holds_both = [&] {
    Result<core::Spill> now = core::json::parse<core::Spill>(test::read_file(spill));
    ASSERT_TRUE(now) << now.error_text();
    ASSERT_GE(now->segments.size(), earlier.size());
    for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(now->segments[i], earlier[i]) << i;
    EXPECT_NE(std::find(now->ai_sessions.begin(), now->ai_sessions.end(), session), now->ai_sessions.end());
  };

  // The desktop agent first: `run` ends, `status` answers.
  {
    test::RunningProgram desktop(KESTRUM_AGENT_PATH, {}, env);
    const std::string replay = "replaying spill: 2 segments / 1 sessions from a previous run";
    ASSERT_TRUE(wait_for([&] { return test::log_messages(h.home).find(replay) != std::string::npos; }, 20s))
        << desktop.err_so_far();
    ASSERT_TRUE(wait_for([&] { return std::filesystem::is_socket(h.runtime / "kestrum" / "instance.sock"); }, 20s));
    const std::string config_before = test::read_file(h.data / "config.json");
    const test::ProgramResult run = test::run_program(KESTRUM_HEADLESS_PATH, {"run"}, env, 30s);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, "error: the desktop agent (kestrum_agent, pid " + std::to_string(desktop.pid()) +
                           ") already runs on the data folder " + h.data.string() + " — not starting a second agent\n");
    const test::ProgramResult status = test::run_program(KESTRUM_HEADLESS_PATH, {"status"}, env, 30s);
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(test::read_file(h.data / "config.json"), config_before);
    expect_spill_holds_both();
    desktop.terminate();
    const test::ProgramResult end = desktop.wait(30s);
    EXPECT_EQ(end.exit_code, 0) << end.err;
  }
  expect_spill_holds_both();
  const Result<core::Spill> left_by_desktop = core::json::parse<core::Spill>(test::read_file(spill));
  ASSERT_TRUE(left_by_desktop) << left_by_desktop.error_text();

  // The console agent first: the desktop agent ends, naming it, and replays nothing.
  test::RunningProgram console(KESTRUM_HEADLESS_PATH, {"run"}, env);
  ASSERT_TRUE(wait_for([&] { return test::log_messages(h.home).find("headless agent ") != std::string::npos; }, 20s))
      << console.err_so_far();
  const std::string log_before = test::log_messages(h.home);
  const test::ProgramResult desktop = test::run_program(KESTRUM_AGENT_PATH, {}, env, 30s);
  EXPECT_EQ(desktop.exit_code, 1) << desktop.err;
  EXPECT_NE(desktop.err.find("kestrum agent: single instance: the console agent (kestrum_agent_headless, pid " +
                             std::to_string(console.pid()) + ") already runs on the data folder " + h.data.string() +
                             " — not starting a second agent\n"),
            std::string::npos)
      << desktop.err;
  EXPECT_EQ(count_of(test::log_messages(h.home), "replaying spill"), count_of(log_before, "replaying spill"));
  console.terminate();
  const test::ProgramResult end = console.wait(60s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  const Result<core::Spill> left_by_console = core::json::parse<core::Spill>(test::read_file(spill));
  ASSERT_TRUE(left_by_console) << left_by_console.error_text();
  EXPECT_EQ(left_by_console->segments, left_by_desktop->segments);
}

// However the lock file or the data folder changes under a running desktop agent (the lock file
// removed, the folder moved away and a restored copy put in its place, the folder swapped for a
// link to a copy), a later desktop launch hands over to it and a later `run` ends; the running
// agent takes the lock file at the path again within a tick.
TEST(DesktopProgram, ALaterLaunchFindsTheRunningAgentWhateverBecameOfItsLockFile) {
  const auto x = Xvfb::start(1280, 800);
  if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;
  AgentHome h({segment("2026-12-17T08:00:00+00:00", "a")});
  const test::EnvChanges env = h.env(*x);
  const std::filesystem::path lock = h.data / "instance.lock";
  test::RunningProgram first(KESTRUM_AGENT_PATH, {}, env);
  ASSERT_TRUE(wait_for([&] { return test::log_messages(h.home).find("replaying spill") != std::string::npos; }, 20s))
      << first.err_so_far();
  ASSERT_TRUE(wait_for([&] { return std::filesystem::is_socket(h.runtime / "kestrum" / "instance.sock"); }, 20s));
  const std::string pid = std::to_string(first.pid());
  const std::filesystem::path home = h.home.path();

  struct Fate {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Fate> fates{
      {"removed", [&] { ASSERT_TRUE(std::filesystem::remove(lock)); }},
      {"folder replaced by a restored copy",
       [&] {
         std::filesystem::rename(h.data, home / "kestrum.moved");
         std::filesystem::copy(home / "kestrum.moved", h.data, std::filesystem::copy_options::recursive);
       }},
      {"folder swapped for a link",
       [&] {
         std::filesystem::copy(h.data, home / "kestrum.elsewhere", std::filesystem::copy_options::recursive);
         std::filesystem::rename(h.data, home / "kestrum.old");
         std::filesystem::create_directory_symlink(home / "kestrum.elsewhere", h.data);
       }},
  };
  const std::string surfaced = "second launch attempt — surfacing the running instance";
  for (const Fate& fate : fates) {
    SCOPED_TRACE(fate.name);
    fate.apply();
    const std::size_t seen = count_of(test::log_messages(h.home), surfaced);
    const std::string config_before = test::read_file(h.data / "config.json");
    const test::ProgramResult later = test::run_program(KESTRUM_AGENT_PATH, {}, env, 30s);
    EXPECT_EQ(later.exit_code, 0) << later.err;
    EXPECT_TRUE(wait_for([&] { return count_of(test::log_messages(h.home), surfaced) == seen + 1; }, 10s));
    const test::ProgramResult run = test::run_program(KESTRUM_HEADLESS_PATH, {"run"}, env, 30s);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("pid " + pid + ") already runs on the data folder " + h.data.string()), std::string::npos)
        << run.err;
    EXPECT_EQ(test::read_file(h.data / "config.json"), config_before);
    EXPECT_TRUE(wait_for([&] { return lock_holder_pid(lock) == first.pid() && lock_held(lock); }, 10s));
  }
  EXPECT_EQ(count_of(test::log_messages(h.home), "single instance: instance.lock was removed or replaced — taken again"),
            fates.size());

  first.terminate();
  const test::ProgramResult end = first.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
}

}  // namespace
}  // namespace kestrum::shell
