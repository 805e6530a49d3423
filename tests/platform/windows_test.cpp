// What only the Windows build has: the known folders of the known-folder service.
#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "platform/environment.h"
#include "platform/known_folders.h"

namespace kestrum::platform {
namespace {

bool under(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

TEST(KnownFolders, FromTheSystem_Windows) {
  const auto profile = profile_dir();
  const auto roaming = roaming_app_data_dir();
  const auto local = local_app_data_dir();
  ASSERT_TRUE(profile && roaming && local);
  for (const auto& folder : {*profile, *roaming, *local}) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(folder.has_root_name()) << folder;  // a drive
  }
  EXPECT_TRUE(under(*roaming, *profile)) << *roaming;
  EXPECT_TRUE(under(*local, *profile)) << *local;
  EXPECT_NE(*roaming, *local);
  EXPECT_EQ(core::data_dir(), *roaming / "kestrum");
  EXPECT_EQ(system_environment().profile_dir(), profile);
}

TEST(KnownFolders, ATestProfileStandsInAndGoes_Windows) {
  const auto system_profile = profile_dir();
  const std::filesystem::path root = std::filesystem::temp_directory_path() / L"profil-\u00e9t\u00e9";
  set_profile_root_for_testing(root);
  EXPECT_EQ(profile_dir(), root);
  EXPECT_EQ(roaming_app_data_dir(), root / ".config");
  EXPECT_EQ(local_app_data_dir(), root / ".local" / "share");
  set_profile_root_for_testing(std::nullopt);
  EXPECT_EQ(profile_dir(), system_profile);
}

TEST(Environment, VariablesAreUtf8_Windows) {
  ASSERT_EQ(::_wputenv_s(L"KESTRUM_WIN_TEST_VAR", L"caf\u00e9 \u65e5\u672c"), 0);
  EXPECT_EQ(system_environment().var("KESTRUM_WIN_TEST_VAR"), "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
  (void)::_wputenv_s(L"KESTRUM_WIN_TEST_VAR", L"");
  EXPECT_EQ(system_environment().var("KESTRUM_WIN_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace kestrum::platform
