#include "sync/crash_report.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/build_os.h"
#include "core/data_dir.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/utf8.h"
#include "kestrum/build_settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "sync/device_api.h"

namespace kestrum::sync {
namespace {

constexpr std::string_view kCrashPrefix = "crash-";
constexpr std::string_view kCrashSuffix = ".json";
// The crash service's word for a program built to machine code (C and C++).
constexpr std::string_view kPlatformWord = "native";
constexpr std::string_view kSdkName = "kestrum-desktop";

// Nanoseconds since 1970 as an unsigned number; 0 when the clock reads earlier.
std::uint64_t unix_nanos(platform::WallTime t) {
  if (t.sec < 0) return 0;
  return static_cast<std::uint64_t>(t.sec) * 1000000000u + t.nsec;
}

std::string event_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::fill_random(bytes)) {
    // No random source answered: the current time, little-endian, keeps ids apart all the same.
    bytes.fill(0);
    std::uint64_t nanos = unix_nanos(platform::wall_now());
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(nanos >> (8 * i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (std::uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

CrashEvent make_event(std::string_view kind, std::string_view message, std::optional<std::string_view> location,
                      std::string_view component, const nlohmann::json& details, std::string_view release) {
  const std::string scrubbed = scrub_crash_text(message);
  const platform::WallTime now = platform::wall_now();
  CrashEvent event = nlohmann::json::object();
  event["environment"] = "production";
  event["event_id"] = event_id();
  event["exception"] = {{"stacktrace", nlohmann::json::array()}, {"type", kind}, {"value", scrubbed}};
  event["extra"] = {{"details", details},
                    {"location", location ? nlohmann::json(*location) : nlohmann::json(nullptr)}};
  event["level"] = kind == "panic" ? "fatal" : "error";
  event["message"] = scrubbed;
  event["platform"] = kPlatformWord;
  event["release"] = release;
  event["sdk"] = {{"name", kSdkName}, {"version", release}};
  event["tags"] = {{"arch", platform::kArchWord}, {"os", platform::os_word()}, {"surface", component}};
  event["timestamp"] = core::format_rfc3339_utc(now.sec, now.nsec);
  return event;
}

bool is_crash_file_name(std::string_view name) {
  return name.size() > 5 && core::is_valid_utf8(name) && name.starts_with(kCrashPrefix) && name.ends_with(kCrashSuffix);
}

}  // namespace

CrashEvent build_crash_event(std::string_view kind, std::string_view message, std::optional<std::string_view> location,
                             std::string_view component, const nlohmann::json& details) {
  return make_event(kind, message, location, component, details, client_version());
}

std::string scrub_emails(std::string_view word) {
  const std::size_t scheme_end = word.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::size_t host_start = scheme_end + 3;
    const std::size_t host_end = word.find_first_of("/?#", host_start);
    std::string_view authority = word.substr(host_start, host_end == std::string_view::npos ? std::string_view::npos
                                                                                               : host_end - host_start);
    // Credentials in the address ("user:password@") never go into a report.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (host_end == std::string_view::npos && at == std::string_view::npos) return std::string(word);
    std::string out(word.substr(0, host_start));
    out += authority;
    if (host_end != std::string_view::npos) out += "/\u2026";
    return out;
  }
  if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) return "[email]";
  return std::string(word);
}

std::string scrub_crash_text(std::string_view input) {
  const std::string text = core::to_utf8_lossy(input);
  const std::string_view t(text);
  std::string scrubbed;
  scrubbed.reserve(text.size());
  std::size_t word_start = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t space = core::unicode_space_length(t.substr(i))) {
      scrubbed += scrub_emails(t.substr(word_start, i - word_start));
      scrubbed += t.substr(i, space);
      i += space;
      word_start = i;
    } else {
      i += std::max<std::size_t>(1, core::utf8_sequence_length(t, i));
    }
  }
  scrubbed += scrub_emails(t.substr(word_start));

  scrubbed.resize(core::utf8_prefix(scrubbed, CRASH_TEXT_MAX_CHARS).size());
  return scrubbed;
}

void write_crash_file(const CrashEvent& event) {
  const std::filesystem::path dir = core::data_dir();
  core::keep_newest(crash_file_entries(dir), CRASH_FILES_MAX - 1);

  std::string bytes;
  try {
    // Invalid UTF-8 in a text of the event is written as U+FFFD, so the file always reads back.
    bytes = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return;  // an event that cannot be serialised is not stored
  }
  const std::string name =
      std::string(kCrashPrefix) + std::to_string(unix_nanos(platform::wall_now())) + std::string(kCrashSuffix);
  (void)core::write_atomic(dir / name, bytes);
}

std::vector<std::filesystem::path> crash_file_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_crash_file_name(core::path_text(it->path().filename()))) out.push_back(it->path());
  }
  return out;
}

std::vector<std::filesystem::path> list_crash_files() {
  std::vector<std::filesystem::path> files = crash_file_entries(core::data_dir());
  std::sort(files.begin(), files.end(), core::older_by_name);
  return files;
}

std::optional<CrashService> built_in_crash_service() {
  if (build::kCrashServiceUrl.empty() || build::kCrashServiceToken.empty()) return std::nullopt;
  return CrashService{std::string(build::kCrashServiceUrl), std::string(build::kCrashServiceToken)};
}

HttpClient::Options crash_client_options() {
  HttpClient::Options o;
  o.timeout = std::chrono::seconds(CRASH_SEND_TIMEOUT_SECS);
  return o;
}

void send_pending_crashes(const std::vector<std::filesystem::path>& paths, const CrashService& service) {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  if (!transport) return;  // every file stays for the next start
  send_pending_crashes(paths, service, HttpClient(std::move(*transport), crash_client_options()));
}

void send_pending_crashes(const std::vector<std::filesystem::path>& paths, const CrashService& service,
                          const HttpClient& client) {
  for (const std::filesystem::path& path : paths) {
    Result<std::string> bytes = platform::read_file(path);
    if (!bytes) continue;  // gone or unreadable: another pass may have sent it
    std::string bearer = "Bearer ";
    bearer += service.token;
    PreparedRequest request = client.post(service.url);
    request.header("authorization", bearer, /*sensitive=*/true);
    request.json(std::move(*bytes));
    platform::HttpResult sent = std::move(request).send();
    // The service answered when its status arrived, whether or not the reply body followed.
    const platform::HttpResponse* reply = nullptr;
    if (sent) reply = &sent.value();
    else if (sent.failure().head) reply = &*sent.failure().head;
    if (reply == nullptr) return;
    const std::uint16_t status = reply->status;
    if ((status >= 200 && status <= 299) || (status >= 400 && status <= 499)) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      continue;
    }
    return;
  }
}

std::optional<core::WorkerThread> start_crash_sender(const std::optional<CrashService>& service) {
  if (!service) return std::nullopt;  // this build sends nothing; the files stay, capped
  std::vector<std::filesystem::path> files = list_crash_files();
  if (files.empty()) return std::nullopt;
  Result<core::WorkerThread> thread = core::spawn_thread(
      [files = std::move(files), service = *service] { send_pending_crashes(files, service); });
  if (!thread) core::panic("failed to spawn crash sender thread: " + thread.error_text());
  return std::move(*thread);
}

core::PanicHook crash_panic_hook(std::string component, core::PanicHook previous) {
  // The version is fixed by now (the client kind is set first thing at start); taking it here
  // keeps the hook clear of the kind's lock.
  std::string release(client_version());
  return [component = std::move(component), release = std::move(release),
          previous = std::move(previous)](const core::PanicInfo& info) {
    try {
      const std::string thread = core::current_thread_name().value_or("unnamed");
      const std::string location = info.file + ":" + std::to_string(info.line);
      write_crash_file(make_event("panic", info.message ? std::string_view(*info.message) : "panic", location,
                                  component, nlohmann::json{{"thread", thread}}, release));
    } catch (...) {
      // Whatever failed here, the hooks installed before this one still run.
    }
    if (previous) previous(info);
  };
}

}  // namespace kestrum::sync
