// What the system under the tests says and allows: its texts for failures the tests provoke (as the
// platform layer reports them) and whether it makes symbolic links.
#include "support/env.h"

#ifdef _WIN32
#include "platform/windows/win_util.h"
#endif

namespace kestrum::test {

#ifdef _WIN32
// A folder opened as a file is refused by its access rights; wine words the text differently from Windows.
std::string is_a_directory_text() { return platform::win::error_text(ERROR_ACCESS_DENIED); }
std::string no_such_folder_text() { return platform::win::error_text(ERROR_PATH_NOT_FOUND); }

std::filesystem::path missing_drive_folder() {
  const DWORD drives = ::GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
    if ((drives & (1u << (letter - L'A'))) == 0) return std::wstring{letter} + L":\\Users\\gone";
  }
  return {};  // every letter in use: the caller's paths are empty and its checks fail
}

bool is_missing_drive_text(const std::string& text) {
  return text == platform::win::error_text(ERROR_PATH_NOT_FOUND) ||
         text == platform::win::error_text(ERROR_INVALID_DRIVE);
}
#else
std::string is_a_directory_text() { return "Is a directory"; }
std::string no_such_folder_text() { return "No such file or directory"; }
#endif

bool links_can_be_made(const std::filesystem::path& dir) {
  const std::filesystem::path link = dir / ".kestrum-link-probe";
  std::error_code ec;
  std::filesystem::create_symlink(dir / "target", link, ec);
  if (ec) return false;
  std::filesystem::remove(link, ec);
  return true;
}

}  // namespace kestrum::test
