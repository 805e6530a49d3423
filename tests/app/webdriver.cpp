#include "webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace kestrum::test {

using nlohmann::json;
using namespace std::chrono_literals;

void DisplayFixture::SetUp() {
  xvfb_ = Xvfb::start();
  if (!xvfb_) GTEST_SKIP() << Xvfb::kNotInstalled;
  runtime_ = home_.path() / "run";
  std::filesystem::create_directories(runtime_);
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
}

EnvChanges DisplayFixture::env() const {
  return {{"DISPLAY", xvfb_->display()},
          {"XDG_RUNTIME_DIR", runtime_.string()},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"XDG_CACHE_HOME", std::nullopt},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", std::nullopt}};
}

std::vector<std::string> DisplayFixture::windows_named(const std::string& name, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    ProgramResult r = xvfb_->run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
    auto ids = split_lines(r.out);
    if (!ids.empty() || std::chrono::steady_clock::now() > deadline) return ids;
    std::this_thread::sleep_for(100ms);
  }
}

std::string DisplayFixture::xprop(const std::string& id, const std::string& property) {
  return xvfb_->run("xprop", {"-id", id, property}).out;
}

std::string DisplayFixture::xwininfo(const std::string& id) { return xvfb_->run("xwininfo", {"-id", id}).out; }

WebDriver::WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
  (void)platform::http_global_init();
  auto t = platform::make_http_transport();
  if (t) http_ = *t;
}

json WebDriver::send(const std::string& method, const std::string& path, const json& body) {
  platform::HttpRequest req;
  req.method = method;
  req.url = base_ + path;
  req.no_proxy = true;
  req.timeout = 60s;
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers.push_back({"Content-Type", "application/json"});
  }
  auto r = http_->send(req);
  if (!r) return json{{"transport_error", r.failure().text}};
  json j = json::parse(r.value().body, nullptr, false);
  return j.is_discarded() ? json{{"bad_reply", r.value().body}} : j;
}

bool WebDriver::ready() {
  json s = send("GET", "/status");
  return s.contains("value") && s["value"].value("ready", false);
}

json WebDriver::script(const std::string& session, const std::string& text, const json& args) {
  return send("POST", "/session/" + session + "/execute/sync", {{"script", text}, {"args", args}})["value"];
}

json WebDriver::async_script(const std::string& session, const std::string& text) {
  return send("POST", "/session/" + session + "/execute/async", {{"script", text}, {"args", json::array()}})["value"];
}

bool WebDriver::wait_for(const std::string& session, const std::string& text, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (script(session, text) == true) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool WebDriver::click(const std::string& session, const std::string& selector) {
  json found = send("POST", "/session/" + session + "/element", {{"using", "css selector"}, {"value", selector}});
  if (!found.contains("value") || !found["value"].is_object() || found["value"].empty()) return false;
  const std::string id = found["value"].begin().value().get<std::string>();
  json clicked = send("POST", "/session/" + session + "/element/" + id + "/click", json::object());
  return clicked.contains("value") && clicked["value"].is_null();
}

namespace {

// A loopback port that is free now: bound with port 0, read back and released.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

std::optional<std::filesystem::path> DriverSession::driver_path() { return find_on_path("WebKitWebDriver"); }

DriverSession::DriverSession(const std::filesystem::path& program, const EnvChanges& env,
                             const std::vector<std::string>& args) {
  auto path = driver_path();
  if (!path) {
    error_ = "WebKitWebDriver is not installed";
    return;
  }
  // The driver's port comes from the kernel (a free one at this moment); when something takes it
  // before the driver listens, the driver says so at once and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = free_loopback_port();
    driver_ = std::make_unique<RunningProgram>(*path, std::vector<std::string>{"--port=" + std::to_string(port)}, env);
    wd_ = std::make_unique<WebDriver>(port);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!wd_->ready() && std::chrono::steady_clock::now() < deadline &&
           driver_->err_so_far().find("Unable to listen") == std::string::npos) {
      std::this_thread::sleep_for(50ms);
    }
    if (wd_->ready()) break;
  }
  if (!wd_->ready()) {
    error_ = "the driver did not get ready: " + driver_->err_so_far();
    return;
  }
  json program_args = json::array({"--automation"});
  for (const std::string& a : args) program_args.push_back(a);
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", program_args}}}}}}}};
  json created = wd_->send("POST", "/session", caps);
  if (!created.contains("value") || !created["value"].contains("sessionId")) {
    error_ = created.dump() + " " + driver_->err_so_far();
    return;
  }
  session_ = created["value"]["sessionId"];
  program_ = descendants(driver_->pid());
}

DriverSession::~DriverSession() {
  if (!driver_) return;
  // The driver kills the program when its session is deleted, but not when it ends without that
  // (a session whose start failed after the program came up, a delete that failed, a driver that
  // ended first): the program would run on, lose its display and write into the home its test
  // removes next. Nor does the driver wait for its end, or for the helpers it started. So they end
  // here by their ids (the driver's descendants now and when the session began): SIGTERM, as at
  // the end of a desktop session, SIGKILL after 20 s; and the test waits for their end.
  std::vector<ProcessId> started = descendants(driver_->pid());
  for (const ProcessId& p : program_) {
    if (std::find(started.begin(), started.end(), p) == started.end()) started.push_back(p);
  }
  if (!session_.empty()) (void)wd_->send("DELETE", "/session/" + session_);
  const bool ended = end_processes(started, 20s);
  driver_->terminate();
  (void)driver_->wait(20s);
  EXPECT_TRUE(ended) << "the program of the WebDriver session did not end";
}

}  // namespace kestrum::test
