// The user's known folders from the known-folder service, and the process's variables as UTF-8.
#include "platform/known_folders.h"

#include "platform/environment.h"
#include "platform/windows/win_util.h"

// The folder ids are defined here rather than taken from a link library.
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <mutex>

namespace kestrum::platform {
namespace {

// The folder as the system knows it now; nullopt on any failure. The returned buffer is freed in
// every case.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') out = win::ordinary_path(raw);
  ::CoTaskMemFree(raw);
  return out;
}

std::mutex g_test_root_mutex;
std::optional<std::filesystem::path> g_test_root;

std::optional<std::filesystem::path> test_root() {
  std::lock_guard lock(g_test_root_mutex);
  return g_test_root;
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() {
  if (auto root = test_root()) return root;
  return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto root = test_root()) return *root / L".config";
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto root = test_root()) return *root / L".local" / L"share";
  return known_folder(FOLDERID_LocalAppData);
}

void set_profile_root_for_testing(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(g_test_root_mutex);
  g_test_root = std::move(root);
}

std::optional<std::string> process_variable(const char* name) {
  const wchar_t* v = ::_wgetenv(win::to_wide(name).c_str());
  if (v == nullptr) return std::nullopt;
  return win::to_utf8(v);
}

}  // namespace kestrum::platform
