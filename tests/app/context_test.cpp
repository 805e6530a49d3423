// The constant application context.
#include "app/context.h"

#include <gtest/gtest.h>

#include "kestrum/build_settings.h"

namespace kestrum::app {
namespace {

TEST(Context, HoldsTheWidgetWindowAndTheBuildsConstants) {
  auto made = generate_context_on_thread(EMBEDDED_ASSETS);
  ASSERT_TRUE(made) << made.error_text();
  const AppContext& c = *made;
  EXPECT_EQ(c.config.identity.product_name, "Kestrum");
  EXPECT_EQ(c.config.identity.version, "0.3.11");
  EXPECT_EQ(c.config.identity.identifier, "io.ostrel.kestrum");
  ASSERT_EQ(c.config.windows.size(), 1u);
  const auto& w = c.config.windows[0];
  EXPECT_EQ(w.label, "mini");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kestrum widget");
  EXPECT_EQ(w.width, 64.0);
  EXPECT_EQ(w.height, 64.0);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.shadow);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_TRUE(w.focus);
  EXPECT_FALSE(w.center);
  EXPECT_EQ(c.config.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
            "http://ipc.localhost");
  EXPECT_EQ(c.config.updater.endpoints, std::vector<std::string>{std::string(build::kDesktopManifestUrl)});
  EXPECT_EQ(c.config.updater.pubkey, build::kUpdaterPublicKey);
  EXPECT_EQ(c.config.updater.windows_install_mode, "passive");
  EXPECT_EQ(c.package.name, "Kestrum");
  EXPECT_EQ(c.package.version_text(), "0.3.11");
  EXPECT_EQ(c.package.package_name, "kestrum-agent");
  ASSERT_NE(c.default_icon, nullptr);
  EXPECT_EQ(c.default_icon->rgba.size(), 4096u);
  EXPECT_EQ(c.default_icon->rgba[3], 0);                       // a transparent corner
  EXPECT_EQ(c.default_icon->rgba[(16 * 32 + 16) * 4 + 3], 255);  // an opaque centre
  EXPECT_EQ(c.access, &access_table());
  EXPECT_EQ(c.assets.assets.entries, EMBEDDED_ASSETS.assets.entries);

  auto main = main_window_settings();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Kestrum");
  EXPECT_EQ(main.width, 420);
  EXPECT_EQ(main.height, 620);
  EXPECT_TRUE(main.center);
}

}  // namespace
}  // namespace kestrum::app
