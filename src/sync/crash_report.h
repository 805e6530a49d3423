// Crash reports for the error-tracking service: a panic anywhere in the program (through the
// crash panic hook) or an error the frontend reports becomes a `CrashEvent`, its texts scrubbed of
// e-mail addresses, URL paths and URL credentials, stored at once as a crash file in the data
// folder ("crash-<unix nanoseconds>.json", at most 5 kept). Crash files are sent later by a
// short-lived sender thread; a file is deleted once the service has answered it.
//
// Nothing here logs, and nothing is sent from inside the panic hook. The service's access token
// is a secret of the build: it goes only into the Authorization header of the sender's requests,
// never into a file, a log line or an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/panic.h"
#include "sync/http_client.h"

namespace kestrum::sync {

// Most crash files in the data folder.
inline constexpr std::size_t CRASH_FILES_MAX = 5;
// The longest scrubbed text, in characters (Unicode scalar values).
inline constexpr std::size_t CRASH_TEXT_MAX_CHARS = 1000;
// Request time limit of the sender's own HTTP client.
inline constexpr std::uint64_t CRASH_SEND_TIMEOUT_SECS = 10;

// A crash report: a generic JSON object, so its members are written in byte order of their keys.
using CrashEvent = nlohmann::json;

// Builds a report. `kind` is "panic" (level "fatal") or another kind (level "error", for instance
// "ui-error"); `message` is scrubbed here; `location` and `details` go in unchanged under "extra";
// `component` becomes the "surface" tag ("desktop", "desktop-ui", "agent").
CrashEvent build_crash_event(std::string_view kind, std::string_view message, std::optional<std::string_view> location,
                             std::string_view component, const nlohmann::json& details);

// Scrubs a text for a report: every word (text between white space) goes through `scrub_emails`,
// the white space stays as it is, and the result is cut to CRASH_TEXT_MAX_CHARS characters.
// Invalid UTF-8 is replaced by U+FFFD first.
std::string scrub_crash_text(std::string_view text);
// One word: a web address keeps its scheme and host (without any "user:password@") and, when it
// has a path, query or fragment, gets "/…" in their place; any other word with an "@" and a "."
// becomes "[email]"; the rest stays.
std::string scrub_emails(std::string_view word);

// Stores the event as a new crash file after deleting the oldest ones, so that at most
// CRASH_FILES_MAX remain. Every file-system failure is ignored.
void write_crash_file(const CrashEvent& event);

// The crash files among the entries of `dir` (names that are valid UTF-8, begin with "crash-" and
// end with ".json"), in listing order; empty when the folder cannot be read.
std::vector<std::filesystem::path> crash_file_entries(const std::filesystem::path& dir);
// The crash files waiting in the data folder, oldest (lowest name) first.
std::vector<std::filesystem::path> list_crash_files();

// Where crash reports go: the endpoint URL (its path is "/api/v1/events") and the bearer token.
struct CrashService {
  std::string url;
  std::string token;  // secret
};

// The service this build was configured with; none (nothing is sent, crash files are still
// written and capped) when either build setting is empty.
std::optional<CrashService> built_in_crash_service();

// Settings of the sender's client: CRASH_SEND_TIMEOUT_SECS, no default headers, no redirects.
HttpClient::Options crash_client_options();

// The sender thread's body: posts each file (oldest first) unchanged to the service. A reply of
// 200..299 or 400..499 deletes the file (a refused report is not sent again); an unreadable file
// is skipped; no reply, or any other status, ends the pass and leaves this file and the later
// ones for the next start. Builds its own client with crash_client_options().
void send_pending_crashes(const std::vector<std::filesystem::path>& paths, const CrashService& service);
// The same through a given client.
void send_pending_crashes(const std::vector<std::filesystem::path>& paths, const CrashService& service,
                          const HttpClient& client);

// When `service` is set and crash files wait, starts an unnamed thread that sends them and
// returns its handle (dropping it lets the thread run on its own); otherwise does nothing. A
// thread that cannot be started is a panic.
std::optional<core::WorkerThread> start_crash_sender(const std::optional<CrashService>& service = built_in_crash_service());

// The crash panic hook: on a panic it writes a crash file of kind "panic" (message, "file:line",
// {"thread": name, or "main", or "unnamed"}) and then calls `previous`, the hook it replaces.
// Install it last, on top of the spill hook, so that it runs first:
//   set_panic_hook(crash_panic_hook("desktop", take_panic_hook()));
// It takes no lock of the program and sends nothing.
core::PanicHook crash_panic_hook(std::string component, core::PanicHook previous);

}  // namespace kestrum::sync
