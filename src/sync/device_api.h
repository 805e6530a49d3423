// The device-API client: the client kind and version that identify this program to the server,
// the two process-wide HTTP clients, the authorised request `device_api_send` with its result
// words, and the server's update-required signal.
//
// Every device-API call runs on the calling thread and blocks until the reply has arrived or the
// client's time limit has passed. Nothing here retries or logs; callers do both in their own words.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"
#include "base/result.h"
#include "platform/http.h"
#include "sync/http_client.h"

namespace kestrum::sync {

// Result words of device-API calls (the error texts of their Results). Callers pass them on to
// their own callers, the frontend and the log.
namespace word {
inline constexpr std::string_view kUnpaired = "unpaired";   // no device token: nothing was sent
inline constexpr std::string_view kOffline = "offline";     // no reply: connect, TLS, timeout, URL, no client
inline constexpr std::string_view kSignedOut = "signed_out";  // the server answered 401
inline constexpr std::string_view kServer = "server";       // any other non-2xx, or an unreadable reply
}  // namespace word

inline constexpr std::uint64_t API_TIMEOUT_SECS = 20;         // shared_http_client (uploads)
inline constexpr std::uint64_t DEVICE_API_TIMEOUT_SECS = 12;  // api_http_client

inline constexpr std::string_view DESKTOP_VERSION = "0.3.11";
inline constexpr std::string_view HEADLESS_VERSION = "0.3.10";
inline constexpr std::string_view HEADLESS_CLIENT_KIND = "agent";
inline constexpr std::string_view DESKTOP_CLIENT_KIND = "desktop";

inline constexpr std::string_view CLIENT_HEADER = "x-kestrum-client";
inline constexpr std::string_view UPDATE_HEADER = "x-kestrum-update";

// ---- client identification --------------------------------------------------------------------

// Sets the process-wide client kind once: the first setting wins, later ones are ignored. The
// desktop agent sets "desktop" first thing at start, the headless agent "agent".
void set_client_kind(std::string_view kind);
// The kind, "desktop" while unset.
std::string client_kind();
// For tests: sets the kind to `kind` (nullopt: unset) whatever was set before and gives back the
// kind it replaced, so that a test can put it back (test::ScopedClientKind does both).
std::optional<std::string> replace_client_kind_for_testing(std::optional<std::string> kind);
// "0.3.10" when the kind is set and is exactly "agent", otherwise "0.3.11".
std::string_view client_version();
// kind "/" version: "desktop/0.3.11", "agent/0.3.10".
std::string client_header_value();

// The same for a given kind (nullopt: unset).
std::string_view client_version_for(std::optional<std::string_view> kind);
std::string client_header_value_for(std::optional<std::string_view> kind);

// ---- the two process-wide clients -------------------------------------------------------------

// Settings of the uploader's client: API_TIMEOUT_SECS, no default headers.
HttpClient::Options shared_client_options();
// Settings of the device-API client: DEVICE_API_TIMEOUT_SECS and the default header
// x-kestrum-client with `header_value`, left out when the value breaks the header rule.
HttpClient::Options api_client_options(std::string_view header_value);

// The uploader's client, built on first use; a failed build keeps its error text for the run.
const Result<HttpClient>& shared_http_client();
// The device-API client, built on first use with the client header value of that moment; nullptr
// for the rest of the run when the build failed. A caller that gets nullptr sends nothing and
// answers "offline".
const HttpClient* api_http_client();

// ---- requests ----------------------------------------------------------------------------------

// The URL of a device-API path: the server URL with every trailing "/" removed, then `path`
// (which begins with "/"). An unusable URL surfaces when the request is sent, as "offline".
std::string device_api_url(std::string_view server_url, std::string_view path);

// Adds x-kestrum-client with `value` to one request (the caller passes client_header_value()).
// A value that breaks the header rule turns the request into a failed one; a failed request is
// handed back unchanged.
PreparedRequest add_client_header(PreparedRequest request, std::string_view value);

// Sends one request of api_http_client() with the device token as bearer token:
// - empty token: nothing is sent, "unpaired";
// - no reply (connection, name resolution, TLS, timeout, unusable URL, a token or header that
//   breaks the header rule): "offline";
// - otherwise the update header rule is applied, then 200..299 answer the reply, 401
//   "signed_out", and every other status "server".
// When the status and headers arrived but the body did not arrive whole, a 2xx reply is still
// answered, with `body_complete` false; reading its body through reply_body/read_json_reply
// then gives "server".
Result<platform::HttpResponse> device_api_send(std::string_view token, PreparedRequest request);

// One caller of the device API: the client, the server URL and the device token, so that a call
// names only its path (with any query) and its body. The three methods send through
// device_api_send, so they answer the reply or a result word the same way; without a client
// nothing is sent and the answer is "offline".
class DeviceApi {
 public:
  DeviceApi(const HttpClient* client, std::string_view server_url, std::string_view token)
      : client_(client), server_url_(server_url), token_(token) {}

  Result<platform::HttpResponse> get(std::string_view target) const;
  // `max_reply_bytes` replaces the client's body size limit for this request (0: the client's).
  Result<platform::HttpResponse> post(std::string_view path, std::string json_body,
                                      std::size_t max_reply_bytes = 0) const;
  Result<platform::HttpResponse> put(std::string_view path, std::string json_body) const;

  // The same POST with the token as bearer token and the x-kestrum-client header (unless the
  // client sends it by default), sent as it is, even with an empty token: the transport's own
  // outcome, for the calls that read statuses by rules of their own (the ingest upload, the
  // screenshot slot, the project-prompt answer). Needs a client.
  platform::HttpResult post_as_is(std::string_view path, std::optional<std::string> json_body = std::nullopt) const;

 private:
  Result<platform::HttpResponse> send(std::string method, std::string_view target, std::optional<std::string> json_body,
                                      std::size_t max_reply_bytes) const;

  const HttpClient* client_;
  std::string server_url_;
  std::string token_;
};

// ---- the update-required signal ----------------------------------------------------------------

// Set from the x-kestrum-update reply header; read by the desktop's update_required command and
// the headless update schedule. Starts false.
extern std::atomic<bool> update_required_flag;

// The update header rule: only the first x-kestrum-update header counts; absent, or holding a
// byte other than a tab or 0x20..0x7E: `flag` unchanged; exactly "required": set; anything else
// (the empty value included): cleared.
void read_update_header(const platform::HttpResponse& reply, std::atomic<bool>& flag = update_required_flag);

// ---- reading replies ---------------------------------------------------------------------------

// Any error a caller meets while reading a reply becomes "server"; the error itself is dropped.
template <class E>
Error map_server_error(const E&) {
  return Error{std::string(word::kServer)};
}

// The body of a 2xx reply; "server" when it did not arrive whole.
Result<std::string_view> reply_body(const platform::HttpResponse& reply);

// Reads a 2xx reply's body as the record or value type T; "server" when it cannot.
template <class T>
Result<T> read_json_reply(const platform::HttpResponse& reply) {
  Result<std::string_view> body = reply_body(reply);
  if (!body) return body.error();
  Result<T> value = core::json::parse<T>(*body);
  if (!value) return map_server_error(value.error());
  return value;
}

}  // namespace kestrum::sync
