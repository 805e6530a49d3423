// HTTP clients for in-process tests: the programs' client settings with short time limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.h"
#include "sync/device_api.h"
#include "sync/http_client.h"

namespace kestrum::test {

using namespace std::chrono_literals;

// A client with `options` and the whole exchange bounded by `timeout`.
inline sync::HttpClient test_client(sync::HttpClient::Options options, std::chrono::milliseconds timeout = 3s) {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  EXPECT_TRUE(transport.ok());
  options.timeout = timeout;
  return sync::HttpClient(std::move(*transport), std::move(options));
}

// The device-API client as the headless program builds it (header x-kestrum-client with the
// kind "agent"), with short limits. The process-wide kind stays as it is.
inline sync::HttpClient test_api_client() {
  return test_client(sync::api_client_options(sync::client_header_value_for(sync::HEADLESS_CLIENT_KIND)));
}
inline Result<sync::HttpClient> test_upload_client() { return test_client(sync::shared_client_options()); }

// The process-wide client kind (which a program sets once, first thing) set to `kind` for the life
// of the object, then put back as it was: no test leaves its kind to the tests after it.
class ScopedClientKind {
 public:
  explicit ScopedClientKind(std::optional<std::string> kind = std::string(sync::HEADLESS_CLIENT_KIND))
      : previous_(sync::replace_client_kind_for_testing(std::move(kind))) {}
  ~ScopedClientKind() { sync::replace_client_kind_for_testing(std::move(previous_)); }
  ScopedClientKind(const ScopedClientKind&) = delete;
  ScopedClientKind& operator=(const ScopedClientKind&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace kestrum::test
