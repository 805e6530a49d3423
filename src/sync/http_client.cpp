#include "sync/http_client.h"

#include <algorithm>

namespace kestrum::sync {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

HttpClient::HttpClient(std::shared_ptr<platform::HttpTransport> transport, Options options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

PreparedRequest HttpClient::request(std::string method, std::string url) const {
  platform::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = options_.timeout;
  r.connect_timeout = options_.connect_timeout;
  r.head_timeout = options_.head_timeout;
  r.body_timeout = options_.body_timeout;
  r.follow_redirects = options_.follow_redirects;
  r.max_body_bytes = options_.max_body_bytes;
  PreparedRequest prepared(transport_, std::move(r));
  for (const platform::HttpHeader& h : options_.default_headers) prepared.header(h.name, h.value, h.sensitive);
  return prepared;
}

PreparedRequest HttpClient::get(std::string url) const { return request("GET", std::move(url)); }
PreparedRequest HttpClient::post(std::string url) const { return request("POST", std::move(url)); }
PreparedRequest HttpClient::put(std::string url) const { return request("PUT", std::move(url)); }

PreparedRequest& PreparedRequest::header(std::string_view name, std::string_view value, bool sensitive) {
  if (failed()) return *this;
  if (!platform::is_http_token(name)) {
    error_ = "invalid header name";
    return *this;
  }
  if (!platform::is_valid_header_value(value)) {
    error_ = "invalid header value";  // the value itself may be a secret: never quoted
    return *this;
  }
  auto& headers = request_.headers;
  std::erase_if(headers, [&](const platform::HttpHeader& h) { return same_name(h.name, name); });
  headers.push_back(platform::HttpHeader{std::string(name), std::string(value), sensitive});
  return *this;
}

PreparedRequest& PreparedRequest::json(std::string body) {
  header("content-type", "application/json");
  request_.body = std::move(body);
  return *this;
}

PreparedRequest& PreparedRequest::body(std::string bytes) {
  request_.body = std::move(bytes);
  return *this;
}

PreparedRequest& PreparedRequest::phase_timeouts(std::chrono::milliseconds head, std::chrono::milliseconds body) {
  request_.head_timeout = head;
  request_.body_timeout = body;
  return *this;
}

PreparedRequest& PreparedRequest::max_body_bytes(std::size_t limit) {
  request_.max_body_bytes = limit;
  return *this;
}

platform::HttpResult PreparedRequest::send() && {
  if (error_) return platform::HttpFailure{platform::HttpFailureKind::kOther, *error_, {}};
  if (!transport_) return platform::HttpFailure{platform::HttpFailureKind::kOther, "no http client", {}};
  return transport_->send(request_);
}

const Result<HttpClient>& LazyHttpClient::get() {
  std::call_once(once_, [this] {
    outcome_.emplace(build_ ? build_() : Result<HttpClient>(make_error("no http client")));
  });
  return *outcome_;
}

}  // namespace kestrum::sync
