// Blocking HTTP/1.1 and HTTP/2 requests over plain TCP or TLS. The transport sends one request and
// reads the whole reply; everything a caller decides per request (timeouts, redirects, the most
// body it accepts) travels in the request itself, so one transport serves every client.
//
// Every header value is checked before use: a value holding a line break or another control byte
// fails the request before anything reaches the network. A URL is used only when it names its
// scheme (http or https) and a host; nothing is guessed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kestrum::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // The value is a secret (a bearer token): never logged or shown, whatever the transport does.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent with a Content-Length when non-empty or when the method is not GET/HEAD
  // Time allowed to set up the connection (TCP and TLS); zero leaves only the total bound.
  std::chrono::milliseconds connect_timeout{0};
  // Time allowed for the whole exchange, reading the reply body included; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Time allowed from the start until the reply's status and headers have arrived, and then for
  // reading the whole body; zero sets no such bound. A reply that misses either fails with
  // kTimeout. With both set, the exchange also ends at their sum, so a silent server is dropped.
  std::chrono::milliseconds head_timeout{0};
  std::chrono::milliseconds body_timeout{0};
  // Connect directly, ignoring any proxy the environment names (for servers on this machine).
  bool no_proxy = false;
  // A 3xx reply is handed back as it is unless this is set; then Location is followed (at most
  // 10 times) to the schemes in `redirect_schemes` only ("http,https" or "https").
  bool follow_redirects = false;
  std::string redirect_schemes = "http,https";
  // The largest reply body read; a longer one fails the request with kTooLarge.
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // In the order received; names in lower case, values without surrounding white space.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // False when the status and headers arrived but the body did not arrive whole (the exchange
  // failed while reading it); `body` then holds what did arrive.
  bool body_complete = true;

  // The first value of the header `lower_name`, or nullptr.
  const std::string* header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
      if (name == lower_name) return &value;
    }
    return nullptr;
  }
};

enum class HttpFailureKind : std::uint8_t {
  kConnect,   // could not connect: refused, unreachable, name not resolved, proxy unreachable
  kTimeout,   // a time limit of the request passed
  kBadUrl,    // no http/https scheme, no host, or a URL that does not parse
  kTooLarge,  // the reply body is longer than max_body_bytes
  kOther,     // TLS, a broken or malformed reply, a refused header value, ...
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::kOther;
  std::string text;  // short lower-case description; never holds header values or the body
  // The reply's status and headers when they had arrived before the failure (the body had not);
  // its `body_complete` is false.
  std::optional<HttpResponse> head;
};

// The outcome of one request: a reply (of any status) or a failure.
class [[nodiscard]] HttpResult {
 public:
  HttpResult(HttpResponse response) : v_(std::in_place_index<0>, std::move(response)) {}
  HttpResult(HttpFailure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  HttpResponse& value() & { return std::get<0>(v_); }
  const HttpResponse& value() const& { return std::get<0>(v_); }
  HttpResponse&& value() && { return std::get<0>(std::move(v_)); }
  const HttpFailure& failure() const { return std::get<1>(v_); }
  HttpFailure& failure() { return std::get<1>(v_); }

 private:
  std::variant<HttpResponse, HttpFailure> v_;
};

// Sends requests. Thread-safe: any number of threads may send through one transport at a time.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpResult send(const HttpRequest& request) = 0;
};

// Initialises the HTTP library for the whole process. Programs call it at start, before any other
// thread exists; later calls return the first call's outcome and do nothing else.
Status http_global_init();

// A transport on the system's HTTP stack: proxies from the environment are honoured, the system's
// certificate store is used, connections are kept alive and reused.
Result<std::shared_ptr<HttpTransport>> make_http_transport();

// The header-value rule: every byte is a tab or lies in 0x20..0xFF other than 0x7F. (No line
// break, no NUL, no other control byte: such a value could split one header into two.)
constexpr bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b == 0x7F)) return false;
  }
  return true;
}

// A header name or method: a non-empty HTTP token (letters, digits and !#$%&'*+-.^_`|~).
constexpr bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace kestrum::platform
