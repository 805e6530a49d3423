#include "sync/device_api.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace kestrum::sync {
namespace {

// Process-wide objects that threads may still use while the program exits are never destroyed.
struct KindSlot {
  std::mutex mutex;
  std::optional<std::string> kind;
};

KindSlot& kind_slot() {
  static auto* slot = new KindSlot;
  return *slot;
}

std::optional<std::string> current_kind() {
  KindSlot& slot = kind_slot();
  std::lock_guard lock(slot.mutex);
  return slot.kind;
}

Result<platform::HttpResponse> by_status(platform::HttpResponse reply) {
  if (reply.status >= 200 && reply.status <= 299) return reply;
  if (reply.status == 401) return Error{std::string(word::kSignedOut)};
  return Error{std::string(word::kServer)};
}

bool printable_ascii_or_tab(std::string_view value) {
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

Result<HttpClient> build_client(HttpClient::Options options) {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  if (!transport) return transport.error();
  return HttpClient(std::move(*transport), std::move(options));
}

}  // namespace

std::atomic<bool> update_required_flag{false};

void set_client_kind(std::string_view kind) {
  KindSlot& slot = kind_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.kind) slot.kind.emplace(kind);
}

std::string client_kind() { return current_kind().value_or(std::string(DESKTOP_CLIENT_KIND)); }

std::optional<std::string> replace_client_kind_for_testing(std::optional<std::string> kind) {
  KindSlot& slot = kind_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.kind, kind);
  return kind;
}

std::string_view client_version_for(std::optional<std::string_view> kind) {
  return kind && *kind == HEADLESS_CLIENT_KIND ? HEADLESS_VERSION : DESKTOP_VERSION;
}

std::string client_header_value_for(std::optional<std::string_view> kind) {
  std::string value(kind.value_or(DESKTOP_CLIENT_KIND));
  value += '/';
  value += client_version_for(kind);
  return value;
}

std::string_view client_version() {
  std::optional<std::string> kind = current_kind();
  return client_version_for(kind ? std::optional<std::string_view>(*kind) : std::nullopt);
}

std::string client_header_value() {
  std::optional<std::string> kind = current_kind();
  return client_header_value_for(kind ? std::optional<std::string_view>(*kind) : std::nullopt);
}

HttpClient::Options shared_client_options() {
  HttpClient::Options o;
  o.timeout = std::chrono::seconds(API_TIMEOUT_SECS);
  return o;
}

HttpClient::Options api_client_options(std::string_view header_value) {
  HttpClient::Options o;
  o.timeout = std::chrono::seconds(DEVICE_API_TIMEOUT_SECS);
  if (platform::is_valid_header_value(header_value)) {
    o.default_headers.push_back(platform::HttpHeader{std::string(CLIENT_HEADER), std::string(header_value), false});
  }
  return o;
}

const Result<HttpClient>& shared_http_client() {
  static auto* slot = new LazyHttpClient([] { return build_client(shared_client_options()); });
  return slot->get();
}

const HttpClient* api_http_client() {
  static auto* slot = new LazyHttpClient([] { return build_client(api_client_options(client_header_value())); });
  const Result<HttpClient>& outcome = slot->get();
  return outcome ? &outcome.value() : nullptr;
}

std::string device_api_url(std::string_view server_url, std::string_view path) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  std::string url(server_url);
  url += path;
  return url;
}

PreparedRequest add_client_header(PreparedRequest request, std::string_view value) {
  request.header(CLIENT_HEADER, value);
  return request;
}

Result<platform::HttpResponse> device_api_send(std::string_view token, PreparedRequest request) {
  if (token.empty()) return Error{std::string(word::kUnpaired)};
  std::string bearer = "Bearer ";
  bearer += token;
  request.header("authorization", bearer, /*sensitive=*/true);
  platform::HttpResult result = std::move(request).send();
  if (!result) {
    // The reply's head arrived but its body did not: the server did answer, so the status
    // decides; a 2xx reply goes back marked incomplete and fails when its body is read.
    std::optional<platform::HttpResponse>& head = result.failure().head;
    if (!head) return Error{std::string(word::kOffline)};
    read_update_header(*head);
    return by_status(std::move(*head));
  }
  read_update_header(result.value());
  return by_status(std::move(result).value());
}

Result<platform::HttpResponse> DeviceApi::send(std::string method, std::string_view target,
                                               std::optional<std::string> json_body,
                                               std::size_t max_reply_bytes) const {
  if (client_ == nullptr) return Error{std::string(word::kOffline)};
  PreparedRequest request = client_->request(std::move(method), device_api_url(server_url_, target));
  if (json_body) request.json(std::move(*json_body));
  if (max_reply_bytes != 0) request.max_body_bytes(max_reply_bytes);
  return device_api_send(token_, std::move(request));
}

Result<platform::HttpResponse> DeviceApi::get(std::string_view target) const {
  return send("GET", target, std::nullopt, 0);
}

Result<platform::HttpResponse> DeviceApi::post(std::string_view path, std::string json_body,
                                               std::size_t max_reply_bytes) const {
  return send("POST", path, std::move(json_body), max_reply_bytes);
}

Result<platform::HttpResponse> DeviceApi::put(std::string_view path, std::string json_body) const {
  return send("PUT", path, std::move(json_body), 0);
}

platform::HttpResult DeviceApi::post_as_is(std::string_view path, std::optional<std::string> json_body) const {
  PreparedRequest request = client_->post(device_api_url(server_url_, path));
  request.header("authorization", "Bearer " + token_, /*sensitive=*/true);
  const auto& defaults = client_->options().default_headers;
  const bool has_client_header = std::any_of(defaults.begin(), defaults.end(), [](const platform::HttpHeader& h) {
    return h.name == CLIENT_HEADER;
  });
  if (!has_client_header) request = add_client_header(std::move(request), client_header_value());
  if (json_body) request.json(std::move(*json_body));
  return std::move(request).send();
}

void read_update_header(const platform::HttpResponse& reply, std::atomic<bool>& flag) {
  const std::string* value = reply.header(UPDATE_HEADER);
  if (value == nullptr || !printable_ascii_or_tab(*value)) return;
  flag.store(*value == "required", std::memory_order_relaxed);
}

Result<std::string_view> reply_body(const platform::HttpResponse& reply) {
  if (!reply.body_complete) return Error{std::string(word::kServer)};
  return std::string_view(reply.body);
}

}  // namespace kestrum::sync
