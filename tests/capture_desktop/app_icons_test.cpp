// Application icons from files: PNG data URLs, the allowed-roots check, the icon theme lookup of
// a desktop entry's Icon= value (hostile values included) and the search for "WhatsApp".
#include "capture/app_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fakes/fake_environment.h"
#include "platform/image_codec.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

namespace fs = std::filesystem;

std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0x7f);
  return *platform::encode_png_rgba(px, w, h);
}

std::string url_of(const std::string& png) { return *png_data_url(png); }

struct IconRig {
  test::TempHome home;
  platform::FakeEnvironment env{home.path()};
  fs::path share = home.path() / "share";
  IconRig() { env.set_var("XDG_DATA_DIRS", share.string()); }
  fs::path put(const fs::path& rel, const std::string& bytes) { return home.write(rel, bytes); }
};

TEST(PngDataUrl, OnlyForPngBytes) {
  EXPECT_FALSE(png_data_url("\x89PN"));
  EXPECT_FALSE(png_data_url("GIF89a..."));
  EXPECT_EQ(png_data_url("\x89PNG"), "data:image/png;base64,iVBORw==");
  EXPECT_EQ(png_data_url("\x89PNGx"), "data:image/png;base64,iVBOR3g=");
}

TEST(PathStartsWithAny, CanonicalComponents) {
  IconRig rig;
  const fs::path root = rig.home.path() / "icons";
  rig.put("icons/a/b.png", "x");
  rig.put("iconsextra/c.png", "x");
  rig.put("outside/secret.png", "x");
  fs::create_symlink(rig.home.path() / "outside/secret.png", root / "link.png");
  const std::vector<fs::path> roots = {rig.home.path() / "missing", root};
  EXPECT_TRUE(path_starts_with_any(root / "a/b.png", roots));
  EXPECT_TRUE(path_starts_with_any(root / "a/../a/b.png", roots));
  EXPECT_FALSE(path_starts_with_any(rig.home.path() / "iconsextra/c.png", roots));  // not a component match
  EXPECT_FALSE(path_starts_with_any(root / "../outside/secret.png", roots));
  EXPECT_FALSE(path_starts_with_any(root / "link.png", roots));  // a link out of the root
  EXPECT_FALSE(path_starts_with_any(root / "none.png", roots));  // cannot be made canonical
  EXPECT_FALSE(path_starts_with_any(root / "a/b.png", std::vector<fs::path>{rig.home.path() / "missing"}));
}

TEST(DesktopIconSearch, ThemeOrderAndHostileValues) {
  IconRig rig;
  const std::string big = png_of(256, 256), small = png_of(48, 48), themed = png_of(64, 64);
  rig.put("share/icons/hicolor/48x48/apps/editor.png", small);
  rig.put("share/icons/hicolor/256x256/apps/editor.png", big);
  rig.put("share/icons/hicolor/48x48/apps/themed.png", small);
  rig.put("share/icons/Papirus/64x64/apps/themed.png", themed);
  rig.put(".config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = Papirus\n");
  rig.put("share/icons/hicolor/32x32/apps/fake.png", "not a png");
  rig.put("share/applications/own.png", small);
  rig.put("share/pixmaps-not/pix.png", small);
  rig.put("outside/evil.png", big);
  const IconFolders folders = icon_folders(rig.env);

  EXPECT_EQ(desktop_icon_search(folders, "editor"), url_of(big));  // 256x256 before 48x48
  EXPECT_EQ(desktop_icon_search(folders, "themed"), url_of(themed));  // current theme first
  EXPECT_FALSE(desktop_icon_search(folders, "fake"));  // not a PNG
  EXPECT_FALSE(desktop_icon_search(folders, "missing"));
  EXPECT_EQ(desktop_icon_search(folders, (rig.share / "icons/hicolor/48x48/apps/editor.png").string()), url_of(small));
  EXPECT_EQ(desktop_icon_search(folders, (rig.share / "applications/own.png").string()), url_of(small));
  for (const std::string& hostile : {(rig.home.path() / "outside/evil.png").string(),
                                    (rig.share / "icons/../../outside/evil.png").string(), std::string("../outside/evil"),
                                    std::string("a/b"), std::string("..\\evil"), std::string("/etc/passwd"),
                                    std::string("/dev/zero"), std::string("")}) {
    EXPECT_FALSE(desktop_icon_search(folders, hostile)) << hostile;
  }
}

TEST(WhatsAppIconSearch, EntriesThatMentionItNameTheCandidates) {
  IconRig rig;
  const std::string icon = png_of(128, 128);
  IconFolders folders;
  folders.desktop_entry_dirs = {rig.home.path() / "apps"};
  folders.whatsapp_theme_dirs = {rig.home.path() / "hicolor"};
  folders.allowed_roots = {rig.home.path() / "hicolor", rig.home.path() / "pix"};
  folders.pixmap_dirs = {rig.home.path() / "pix"};
  rig.put("apps/other.desktop", "[Desktop Entry]\nName=Other\nIcon=other-icon\n");
  rig.put("apps/wa.desktop", "[Desktop Entry]\nName=WhatsApp Desktop\nIcon=../../outside\nIcon=wa-desktop\n");
  rig.put("hicolor/128x128/apps/other-icon.png", png_of(8, 8));
  EXPECT_FALSE(whatsapp_icon_search(folders));
  rig.put("hicolor/128x128/apps/wa-desktop.png", icon);
  EXPECT_EQ(whatsapp_icon_search(folders), url_of(icon));
  // The name "whatsapp" is always tried last, in the pixmap folders too.
  fs::remove(rig.home.path() / "hicolor/128x128/apps/wa-desktop.png");
  rig.put("pix/whatsapp.png", icon);
  EXPECT_EQ(whatsapp_icon_search(folders), url_of(icon));
}

}  // namespace
}  // namespace kestrum::capture
