// Configured HTTP clients on top of the platform transport: a client carries a time limit per
// request and default headers; a request is prepared on a client and then sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http.h"

namespace kestrum::sync {

class PreparedRequest;

// A blocking HTTP client. Copies share the transport (and with it the open connections); the
// client is immutable once built and may be used from any thread.
class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds timeout{0};          // whole exchange, reply body included
    std::chrono::milliseconds connect_timeout{0};  // zero: only `timeout` bounds the connect
    // Bounds on the reply's status and headers (counted from the start) and then on its body;
    // zero: no such bound (see platform::HttpRequest).
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds body_timeout{0};
    std::vector<platform::HttpHeader> default_headers;
    bool follow_redirects = false;
    std::size_t max_body_bytes = std::size_t{16} << 20;
  };

  HttpClient(std::shared_ptr<platform::HttpTransport> transport, Options options);

  PreparedRequest request(std::string method, std::string url) const;
  PreparedRequest get(std::string url) const;
  PreparedRequest post(std::string url) const;
  PreparedRequest put(std::string url) const;

  const Options& options() const { return options_; }

 private:
  std::shared_ptr<platform::HttpTransport> transport_;
  Options options_;
};

// One request prepared on a client. A header whose name or value breaks the header rules turns
// it into a failed request: it keeps that first error, and sending it fails without touching the
// network.
class PreparedRequest {
 public:
  // Sets a header, replacing one of the same name (ignoring case), a default header included.
  PreparedRequest& header(std::string_view name, std::string_view value, bool sensitive = false);
  // The body, sent with the content type "application/json".
  PreparedRequest& json(std::string body);
  PreparedRequest& body(std::string bytes);
  // Replace the client's bounds on the head and the body, and its body size limit, for this
  // request alone.
  PreparedRequest& phase_timeouts(std::chrono::milliseconds head, std::chrono::milliseconds body);
  PreparedRequest& max_body_bytes(std::size_t limit);

  bool failed() const { return error_.has_value(); }
  const platform::HttpRequest& http() const { return request_; }

  // Sends the request and waits for the whole reply or a failure.
  platform::HttpResult send() &&;

 private:
  friend class HttpClient;
  PreparedRequest(std::shared_ptr<platform::HttpTransport> transport, platform::HttpRequest request)
      : transport_(std::move(transport)), request_(std::move(request)) {}

  std::shared_ptr<platform::HttpTransport> transport_;
  platform::HttpRequest request_;
  std::optional<std::string> error_;
};

// A client built once, on first use, under a once-only initialisation that concurrent first users
// wait for. The outcome (the client, or the text of the build error) stays for the life of the
// slot; a failed build is never retried.
class LazyHttpClient {
 public:
  using Build = std::function<Result<HttpClient>()>;
  explicit LazyHttpClient(Build build) : build_(std::move(build)) {}

  const Result<HttpClient>& get();

 private:
  Build build_;
  std::once_flag once_;
  std::optional<Result<HttpClient>> outcome_;
};

}  // namespace kestrum::sync
