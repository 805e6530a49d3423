// HTTP clients for in-process tests: the programs' client settings with short time limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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
// kind "agent"), with short limits.
inline sync::HttpClient test_api_client() {
  sync::set_client_kind(sync::HEADLESS_CLIENT_KIND);
  return test_client(sync::api_client_options(sync::client_header_value()));
}
inline Result<sync::HttpClient> test_upload_client() { return test_client(sync::shared_client_options()); }

}  // namespace kestrum::test
