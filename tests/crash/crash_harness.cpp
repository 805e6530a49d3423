#include "crash/crash_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/outbox.h"
#include "crash/scaled_clock.h"
#include "platform/fs.h"
#include "support/fake_server.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "core/time_format.h"

namespace kestrum::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string segment_key(const std::string& start, const std::string& app) { return "S\t" + start + "\t" + app; }
std::string session_key(const std::string& tool, const std::string& id) { return "A\t" + tool + "\t" + id; }

// Record key -> end -> copies.
using Copies = std::map<std::string, std::map<std::string, std::size_t>>;

// The fake server's ingest endpoint: a seeded mix of replies; the records of every body it
// accepts are counted.
class Ingest {
 public:
  explicit Ingest(std::uint64_t seed) : random_(seed) {}

  std::optional<test::Reply> answer(const test::RecordedRequest& request) {
    if (request.method != "POST" || request.path() != "/api/ingest") return std::nullopt;
    std::lock_guard lock(mutex_);
    ++requests_;
    const std::uint64_t roll = random_() % 100;
    if (roll < 50) return accept(request, 0ms);
    if (roll < 65) return accept(request, std::chrono::milliseconds(100 + random_() % 1400));  // slow
    if (roll < 77) return test::Reply::with_status(503);
    if (roll < 82) return test::Reply::with_status(500);
    if (roll < 86) return test::Reply::with_status(429);
    if (roll < 91) return test::Reply::with_status(401);  // parks the run's uploads until a restart
    return test::Reply::drop();
  }

  Copies copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
  }
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Counts the body's records as received (the server has them once it answers 2xx, however late
  // the answer arrives, or whether it arrives at all).
  test::Reply accept(const test::RecordedRequest& request, std::chrono::milliseconds delay) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return test::Reply::with_status(400);
    for (const auto& s : body.value("segments", nlohmann::json::array())) {
      ++copies_[segment_key(s.value("start", ""), s.value("appName", ""))][s.value("end", "")];
    }
    for (const auto& s : body.value("aiSessions", nlohmann::json::array())) {
      ++copies_[session_key(s.value("tool", ""), s.value("externalId", ""))][s.value("end", "")];
    }
    return test::Reply::json(200, "{}").after(delay);
  }

  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  std::size_t requests_ = 0;
  Copies copies_;
};

// Appends to Claude Code transcripts in the home while the runs go on: three at a time, each a
// line every 150 ms, a new one after a few lines (the old one removed, so its session ends unseen). Each write is
// dated in the child's time, so the probe takes it for a live transcript.
class TranscriptWriter {
 public:
  TranscriptWriter(fs::path folder, const ScaledClock& clock, std::uint64_t seed)
      : folder_(std::move(folder)), clock_(clock), random_(seed), thread_([this] { run(); }) {}
  ~TranscriptWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    fs::create_directories(folder_);
    // Three sessions at a time, each written every third beat.
    std::array<fs::path, 3> current;
    std::array<int, 3> left{};
    for (std::uint64_t line = 0;; ++line) {
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, 50ms, [this] { return stop_; })) return;
      }
      const std::size_t lane = line % current.size();
      if (left[lane] == 0) {
        std::error_code ec;
        if (!current[lane].empty()) fs::remove(current[lane], ec);
        current[lane] = folder_ / ("session-" + std::to_string(++sessions_) + ".jsonl");
        left[lane] = 3 + static_cast<int>(random_() % 20);
      }
      --left[lane];
      {
        std::ofstream out(current[lane], std::ios::app);
        if (line / current.size() % 2 == 0) {
          out << R"({"type":"user","cwd":"/work/proj","message":{"role":"user","content":"step )" << line << "\"}}\n";
        } else {
          out << R"({"type":"assistant","message":{"id":"m)" << line
              << R"(","role":"assistant","model":"m-1","usage":{"input_tokens":3,"output_tokens":5}}})" << "\n";
        }
      }
      // Two seconds before the child's now: never in its future.
      const platform::WallTime now = clock_.wall_now();
      const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now.sec - 2));
      std::error_code ec;
      fs::last_write_time(current[lane], std::chrono::file_clock::from_sys(at), ec);
    }
  }

  fs::path folder_;
  const ScaledClock& clock_;
  std::mt19937_64 random_;
  int sessions_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// What a run is for. The runs take these parts in a fixed cycle, so that a short soak has each
// of them: a kill while the agent starts, kills while it works (segments close, uploads go out or
// wait for their answer or their backoff), a stop through the exit path (SIGTERM), and a longer
// run in which AI sessions end unseen. When each run ends within its part is random.
enum class RunPart : std::uint8_t { kStartUp, kWork, kStop, kLong };
constexpr std::array kRunCycle = {RunPart::kStartUp, RunPart::kWork, RunPart::kStop, RunPart::kWork,
                                  RunPart::kLong,    RunPart::kStartUp, RunPart::kWork};

std::chrono::milliseconds lifetime(RunPart part, std::mt19937_64& random) {
  switch (part) {
    case RunPart::kStartUp: return std::chrono::milliseconds(150 + random() % 300);
    case RunPart::kWork:
    case RunPart::kStop: return std::chrono::milliseconds(450 + random() % 900);
    case RunPart::kLong: break;
  }
  return std::chrono::milliseconds(2500 + random() % 2500);
}

std::string tail(const std::string& text, std::size_t n = 600) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

// The spill file parses (or is absent), and nothing was set aside as unreadable.
std::optional<core::Spill> check_spill(const fs::path& data, int run, std::vector<std::string>& faults) {
  std::optional<core::Spill> spill;
  const fs::path path = data / "pending-upload.json";
  // A file that cannot be opened is taken as absent: the uploader may remove it at any moment.
  if (Result<std::string> text = platform::read_file(path, core::SPILL_MAX_BYTES)) {
    Result<core::Spill> parsed = core::json::parse<core::Spill>(*text);
    if (parsed) spill = std::move(*parsed);
    else faults.push_back("run " + std::to_string(run) + ": pending-upload.json does not parse: " + parsed.error_text());
  }
  std::error_code ec;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("pending-upload.bad-")) {
      faults.push_back("run " + std::to_string(run) + ": a spill file was set aside: " + it->path().filename().string());
      fs::remove(it->path(), ec);
    }
  }
  return spill;
}

// Record key -> last journaled end, from the child's journal (a last line cut by a kill is skipped).
std::map<std::string, std::string> read_journal(const fs::path& path, std::size_t& segments, std::size_t& sessions) {
  std::map<std::string, std::string> last;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
    if (parts.size() != 4 || (parts[0] != "S" && parts[0] != "A")) continue;
    const std::string key = parts[0] + "\t" + parts[1] + "\t" + parts[2];
    last[key] = parts[3];
  }
  for (const auto& [key, end] : last) (key[0] == 'S' ? segments : sessions) += 1;
  return last;
}

// Whether one of `ends` reaches `end` (a later end of a segment holds the earlier one).
bool covers(const std::map<std::string, std::size_t>& ends, const std::string& end) {
  const auto want = core::parse_rfc3339(end);
  for (const auto& [have, copies] : ends) {
    if (have == end) return true;
    const auto at = core::parse_rfc3339(have);
    if (want && at && *want <= *at) return true;
  }
  return false;
}

// The soft and hard limits on open descriptors of a process, as /proc shows them.
std::string descriptor_limits_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  const std::string name = "Max open files";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    std::istringstream fields(line.substr(name.size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + ":" + hard;
  }
  return "";
}

// Connections held open until the run ends.
class HeldConnections {
 public:
  HeldConnections() = default;
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  ~HeldConnections() {
    for (int fd : fds_) ::close(fd);
  }
  // A new connection to 127.0.0.1:port that sends `bytes` (and then, when asked, ends its sending
  // side).
  void open(std::uint16_t port, std::string_view bytes = {}, bool half_close = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    fds_.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (half_close) ::shutdown(fd, SHUT_WR);
  }

 private:
  std::vector<int> fds_;
};

// Sends a request on a new connection and reads until the server closes it or `limit` passes
// (the sending side stays open, as a browser's does).
std::string exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  std::string reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (auto left = limit; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

// Floods the child's loopback API once it answers (see crash_harness.h); the flood's connections
// stay in `held`. Answers what went wrong, or nothing.
std::optional<std::string> flood_loopback_api(std::uint16_t port, int connections, HeldConnections& held) {
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string state =
      "GET /state HTTP/1.1\r\nHost: x\r\nx-kestrum-key: klk_crash\r\nConnection: close\r\n\r\n";
  auto answered = [&](const std::string& request, std::string_view body, std::chrono::milliseconds limit) {
    const std::string reply = exchange(port, request, limit);
    return reply.starts_with("HTTP/1.1 200 ") && reply.ends_with(body);
  };
  if (!test::wait_for([&] { return answered(ping, "kestrum-agent", 1s); }, 30s)) {
    return "the loopback API never answered";
  }
  for (int i = 0; i < connections; ++i) held.open(port);
  for (int i = 0; i < 8; ++i) {
    held.open(port, "POST /tab HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n{\"host\":", i % 2 == 1);
  }
  for (int i = 0; i < 3; ++i) {
    if (!answered(ping, "kestrum-agent", 5s)) return "/ping was not answered under the flood";
    if (!answered(state, "}", 5s)) return "a keyed /state was not answered under the flood";
  }
  return std::nullopt;
}

}  // namespace

// A port on the loopback address that nothing listens on now (the system's pick, released for the
// child).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

SoakFigures run_soak(const SoakOptions& o) {
  SoakFigures f;
  f.seed = o.seed;
  test::TempHome home;
  const fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string server_url = "http://127.0.0.1:" + std::to_string(o.port);
  home.write(".config/kestrum/config.json",
             R"({"server_url":")" + server_url + R"(","device_token":"crash-token","tracking":true,)"
             R"("screenshots":false,"ocr":false,"listener_key":"klk_crash","autostart":false,"privacy_v2":true})");
  const fs::path journal = home.path() / "journal.tsv";

  Ingest ingest(o.seed ^ 0x9e3779b97f4a7c15ULL);
  test::FakeServer server(o.port);
  server.respond_with([&ingest](const test::RecordedRequest& r) { return ingest.answer(r); });

  const TimeAnchors anchors = TimeAnchors::now(o.scale);
  const ScaledClock child_time(anchors);
  std::mt19937_64 random(o.seed);
  std::optional<core::Spill> spill;
  {
    TranscriptWriter writer(home.path() / ".claude" / "projects" / "-work-proj", child_time, o.seed + 7);
    for (int run = 1; f.kills < o.kills; ++run) {
      std::vector<std::string> args = {"--anchor-wall-ns", std::to_string(anchors.wall_ns),
                                       "--anchor-mono-ns", std::to_string(anchors.mono_ns),
                                       "--scale",          std::to_string(anchors.scale),
                                       "--journal",        journal.string(),
                                       "--seed",           std::to_string(o.seed * 1000 + static_cast<std::uint64_t>(run))};
      const std::uint16_t listener_port = o.flood_connections > 0 ? free_port() : 0;
      if (listener_port != 0) args.insert(args.end(), {"--listener-port", std::to_string(listener_port)});
      if (!o.descriptor_limits.empty()) args.insert(args.end(), {"--descriptor-limits", o.descriptor_limits});
      test::RunningProgram child(o.child, args, {{"XDG_RUNTIME_DIR", runtime.string()}});
      // The flood, held until the run ends.
      HeldConnections flood;
      if (listener_port != 0) {
        if (std::optional<std::string> fault = flood_loopback_api(listener_port, o.flood_connections, flood)) {
          f.faults.push_back("run " + std::to_string(run) + ": " + *fault);
        } else {
          ++f.floods;
        }
        // Start-up raised the soft limit to the hard one.
        const std::string limits = descriptor_limits_of(child.pid());
        const std::string hard = o.descriptor_limits.substr(o.descriptor_limits.find(':') + 1);
        if (!o.descriptor_limits.empty() && limits != hard + ":" + hard) {
          f.faults.push_back("run " + std::to_string(run) + ": descriptor limits " + limits);
        }
      }
      const RunPart part = kRunCycle[static_cast<std::size_t>(run - 1) % kRunCycle.size()];
      const std::chrono::milliseconds lives = lifetime(part, random);
      // Meanwhile the spill file, as a reader at any moment finds it, parses too.
      for (const auto until = std::chrono::steady_clock::now() + lives; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            40ms, std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(), 0ms)));
        (void)check_spill(home.data_dir(), run, f.faults);
      }
      // A stop only once the child has said that its handler is in place: before that SIGTERM
      // simply ends a process (the program's display backend is no different).
      const bool graceful =
          part == RunPart::kStop && child.err_so_far().find("crash child: ready") != std::string::npos;
      test::ProgramResult result;
      if (graceful) {
        child.terminate();
        result = child.wait(30s);
        ++f.stops;
        if (result.exit_code != 0) {
          f.faults.push_back("run " + std::to_string(run) + ": SIGTERM ended with " +
                             std::to_string(result.exit_code) + ": " + tail(result.err));
        }
      } else {
        child.kill_now();
        result = child.wait(30s);
        ++f.kills;
        if (result.exit_code != 128 + 9) {
          f.faults.push_back("run " + std::to_string(run) + ": ended on its own with " +
                             std::to_string(result.exit_code) + ": " + tail(result.err));
        }
      }
      if (result.err.find("Too many open files") != std::string::npos) {
        f.faults.push_back("run " + std::to_string(run) + ": out of descriptors: " + tail(result.err));
      }
      spill = check_spill(home.data_dir(), run, f.faults);
      if (o.progress) {
        o.progress("run " + std::to_string(run) + " (kills " + std::to_string(f.kills) + "/" +
                   std::to_string(o.kills) + "): " +
                   std::to_string(lives.count()) + " ms, " + (graceful ? "SIGTERM" : "SIGKILL") + ", spill " +
                   (spill ? std::to_string(spill->segments.size()) + " segments / " +
                                std::to_string(spill->ai_sessions.size()) + " sessions"
                          : std::string("none")));
      }
    }
  }
  server.stop();

  const std::map<std::string, std::string> produced =
      read_journal(journal, f.produced_segments, f.produced_ai_sessions);
  f.produced = produced.size();
  f.ingest_requests = ingest.requests();
  const Copies received = ingest.copies();
  for (const auto& [key, ends] : received) {
    for (const auto& [end, copies] : ends) f.duplicates += copies - 1;
  }
  Copies spilled;
  if (spill) {
    for (const core::Segment& s : spill->segments) ++spilled[segment_key(s.start.text(), s.app_name)][s.end.text()];
    for (const core::AiSessionOut& s : spill->ai_sessions) ++spilled[session_key(s.tool, s.external_id)][s.end];
  }
  for (const auto& [key, end] : produced) {
    const auto r = received.find(key);
    if (r != received.end() && covers(r->second, end)) {
      ++f.received;
      continue;
    }
    const auto s = spilled.find(key);
    if (s != spilled.end() && covers(s->second, end)) {
      ++f.spilled_only;
      continue;
    }
    ++f.lost;
    if (f.lost_records.size() < 10) f.lost_records.push_back(key + "\t" + end);
  }
  return f;
}

std::string describe(const SoakFigures& f) {
  std::ostringstream out;
  out << "kills: " << f.kills << " (SIGKILL), plus " << f.stops << " stops (SIGTERM)\n"
      << "records produced: " << f.produced << " (" << f.produced_segments << " segments, "
      << f.produced_ai_sessions << " AI sessions)\n"
      << "records received: " << f.received << " (plus " << f.spilled_only << " waiting in pending-upload.json)\n"
      << "records lost: " << f.lost << "\n"
      << "duplicates: " << f.duplicates << "\n"
      << "ingest requests: " << f.ingest_requests << "\n";
  if (f.floods > 0) out << "runs answered under a loopback flood: " << f.floods << "\n";
  for (const std::string& r : f.lost_records) out << "lost: " << r << "\n";
  for (const std::string& fault : f.faults) out << "fault: " << fault << "\n";
  return out.str();
}

}  // namespace kestrum::crash
