// The update check against a fake downloads server over loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "headless/update_check.h"
#include "sync/release_manifest.h"
#include "support/release_fixtures.h"
#include "sync/device_api.h"
#include "support/env.h"
#include "support/test_clients.h"

namespace kestrum::headless {
namespace {

using test::Reply;

std::string describe(const sync::release::UpdateCheck& c) {
  if (std::holds_alternative<sync::release::UpToDate>(c)) return "UpToDate";
  if (const sync::release::Available* a = std::get_if<sync::release::Available>(&c)) {
    return "Available " + a->version + " " + a->url + " " + a->signature;
  }
  return "Failed " + std::get<sync::release::Failed>(c).text;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  sync::release::UpdateCheck check(std::string url = {}) {
    return check_for_update(test::test_updater(url.empty() ? downloads_.manifest_url() : url, "", "/nonexistent",
                                               std::chrono::milliseconds(1500)));
  }
  void serve(Reply reply) { downloads_.server.route("GET", "/agent/latest.json", std::move(reply)); }

  test::DownloadsServer downloads_;
};

TEST_F(UpdateCheckTest, ManifestOutcomes) {
  const std::string key = sync::release::platform_key();
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"newer", test::manifest_json("0.4.0", key, "https://d/x", "c2ln"), "Available 0.4.0 https://d/x c2ln"},
      {"newer, version kept as written", test::manifest_json(" v0.3.11", key, "u", "s"), "Available  v0.3.11 u s"},
      {"same version", test::manifest_json("0.3.10", "other-arch", "u", "s"), "UpToDate"},
      {"older, no entry for us", test::manifest_json("0.3.9", "other-arch", "u", "s"), "UpToDate"},
      {"two-part version", test::manifest_json("0.4", key, "u", "s"), "UpToDate"},
      {"unreadable version", test::manifest_json("latest", key, "u", "s"), "UpToDate"},
      {"newer without this platform", test::manifest_json("v0.4.0", "other-arch", "u", "s"),
       "Failed v0.4.0 has no " + key + " build"},
      {"not json", "<html>oops</html>", "Failed bad manifest: expected value at line 1 column 1"},
      {"no version", R"({"platforms":{}})", "Failed bad manifest: missing field `version` at line 1 column 16"},
      {"invalid UTF-8 replaced before parsing",
       "{\"version\":\"0.4.0\",\"platforms\":{\"" + key + "\":{\"url\":\"https://d/\xff\",\"signature\":\"s\"}}}",
       "Available 0.4.0 https://d/\xef\xbf\xbd s"},
  };
  for (const Case& c : cases) {
    serve(Reply::json(200, c.body));
    EXPECT_EQ(describe(check()), c.want) << c.name;
  }
}

TEST_F(UpdateCheckTest, HttpFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"404 is an error, not up to date", Reply::with_status(404, "no such file"), "Failed http status 404"},
      {"503", Reply::with_status(503), "Failed http status 503"},
      {"huge body", Reply::json(200, std::string(sync::release::MANIFEST_MAX_BYTES + 1, ' ')), "Failed reply body too large"},
      {"slow body", Reply::json(200, test::manifest_json("0.4.0", "k", "u", "s")).stall_body_at(10),
       "Failed timeout was reached"},
      {"no answer", Reply::hang(), "Failed timeout was reached"},
  };
  for (const Case& c : cases) {
    serve(c.reply);
    EXPECT_EQ(describe(check()), c.want) << c.name;
  }
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedToHttpOnly) {
  serve(Reply::with_status(302).header("Location", "/moved.json"));
  downloads_.server.route("GET", "/moved.json",
                          Reply::json(200, test::manifest_json("0.4.0", sync::release::platform_key(), "u", "s")));
  EXPECT_EQ(describe(check()), "Available 0.4.0 u s");

  serve(Reply::with_status(302).header("Location", "file:///etc/passwd"));
  EXPECT_EQ(describe(check()).rfind("Failed ", 0), 0u);

  // A manifest URL of another scheme is not fetched at all.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/latest.json", "latest.json"}) {
    EXPECT_EQ(describe(check(url)), "Failed bad url") << url;
  }
  const std::size_t requests = downloads_.server.request_count();
  downloads_.server.stop();
  EXPECT_EQ(describe(check()), "Failed couldn't connect to server");
  EXPECT_EQ(requests, 3u);
}

TEST_F(UpdateCheckTest, RequestCarriesNoAgentHeaders) {
  const test::ScopedClientKind kind;
  serve(Reply::json(200, test::manifest_json("0.3.10", "k", "u", "s")));
  (void)check();
  ASSERT_EQ(downloads_.server.request_count(), 1u);
  const test::RecordedRequest r = downloads_.server.requests().at(0);
  EXPECT_EQ(r.header(sync::CLIENT_HEADER), nullptr);
  EXPECT_EQ(r.header("authorization"), nullptr);
}

TEST(UpdateManifestUrl, EnvironmentOverridesUnlessEmpty) {
  const char* old = std::getenv(UPDATE_URL_ENV);
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  kestrum::test::unset_env(UPDATE_URL_ENV);
  EXPECT_EQ(update_manifest_url(), DEFAULT_UPDATE_MANIFEST_URL);
  kestrum::test::set_env(UPDATE_URL_ENV, "");
  EXPECT_EQ(update_manifest_url(), DEFAULT_UPDATE_MANIFEST_URL);
  kestrum::test::set_env(UPDATE_URL_ENV, " http://mirror/x.json ");  // used exactly as it stands
  EXPECT_EQ(update_manifest_url(), " http://mirror/x.json ");
#ifndef _WIN32  // Windows keeps variables as UTF-16: a value set there is always text
  kestrum::test::set_env(UPDATE_URL_ENV, "http://mirror/\xff");  // not valid text
  EXPECT_EQ(update_manifest_url(), DEFAULT_UPDATE_MANIFEST_URL);
#endif
  if (saved) kestrum::test::set_env(UPDATE_URL_ENV, saved->c_str());
  else kestrum::test::unset_env(UPDATE_URL_ENV);
}

}  // namespace
}  // namespace kestrum::headless
