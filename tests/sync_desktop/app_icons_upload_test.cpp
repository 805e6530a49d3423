// Icon upload rounds against the fake server: five per round, once per run, given up on bad data
// URLs and answered failures, kept on "offline", sent again after leaving and re-entering the map.
#include "sync/app_icons_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync_world.h"

namespace kestrum::sync {
namespace {

using test::Reply;
using ::testing::ElementsAre;

class AppIconsUploadTest : public test::SyncWorld {
 protected:
  void add(const std::string& name, std::string url = "data:image/png;base64,iVBORw0KGgo=") {
    std::lock_guard lock(icons->mutex);
    icons->icons[name] = std::move(url);
  }
  void round(const HttpClient* via) { upload_app_icons(config->config, icons, sent, via); }
  std::vector<std::string> keys_sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(nlohmann::json::parse(r.body)["key"]);
    return out;
  }
  core::AppIconsHandle icons = core::make_app_icons();
  std::set<std::string> sent;
};

TEST_F(AppIconsUploadTest, TwelveIconsGoFiveFiveTwo) {
  server.route("POST", "/api/desktop/icons", Reply::with_status(200));
  for (int i = 0; i < 12; ++i) add("App " + std::to_string(10 + i));
  std::vector<std::size_t> per_round;
  for (int r = 0; r < 4; ++r) {
    const std::size_t before = server.request_count();
    round(&*api);
    per_round.push_back(server.request_count() - before);
  }
  EXPECT_THAT(per_round, ElementsAre(5, 5, 2, 0));
  const auto reqs = server.requests();
  EXPECT_EQ(reqs[0].target, "/api/desktop/icons");
  EXPECT_EQ(reqs[0].body, R"({"key":"app:App 10","png":"iVBORw0KGgo="})");
  EXPECT_EQ(*reqs[0].header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*reqs[0].header("content-type"), "application/json");
}

TEST_F(AppIconsUploadTest, BadDataUrlsAreGivenUpUnsent) {
  add("Gif", "data:image/gif;base64,R0lGOD");
  add("Empty", "data:image/png;base64,");
  add("Plain", "iVBORw0KGgo=");
  round(&*api);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(sent, (std::set<std::string>{"Empty", "Gif", "Plain"}));
}

TEST_F(AppIconsUploadTest, AnsweredFailuresAreNotRetriedOfflineIs) {
  server.enqueue(Reply::with_status(500));
  server.enqueue(Reply::with_status(401));
  add("A");
  add("B");
  round(&*api);
  round(&*api);
  EXPECT_THAT(keys_sent(), ElementsAre("app:A", "app:B"));

  add("C");
  round(nullptr);  // no client: offline
  server.stop();
  round(&*quick_api);  // nobody listens: offline
  EXPECT_FALSE(sent.contains("C"));
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(AppIconsUploadTest, AnIconThatLeavesAndComesBackIsSentAgain) {
  server.route("POST", "/api/desktop/icons", Reply::with_status(200));
  add("Code");
  round(&*api);
  {
    std::lock_guard lock(icons->mutex);
    icons->icons.clear();
  }
  round(&*api);
  EXPECT_TRUE(sent.empty());
  add("Code");
  round(&*api);
  EXPECT_THAT(keys_sent(), ElementsAre("app:Code", "app:Code"));
}

}  // namespace
}  // namespace kestrum::sync
