// Helpers shared by the Windows implementations of the platform layer: text is UTF-8 inside the
// agent and UTF-16 only at the Windows boundary; errors carry the system's own message.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/file_info.h"

namespace kestrum::platform::win {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
inline std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The system's message for an error code, without the trailing line break.
inline std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = to_utf8(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

inline Error last_error() { return Error{error_text(::GetLastError())}; }
inline Error error_of(DWORD code) { return Error{error_text(code)}; }

// A path with a NUL character would be cut short by the system call and name another file.
inline bool has_nul(const std::filesystem::path& p) { return p.native().find(L'\0') != std::wstring::npos; }

// Long paths. The system's file calls refuse a path of MAX_PATH units or more (a folder to create
// already from MAX_PATH - 12, the room of an 8.3 name) unless it comes in the extended form
// "\\?\C:\..." or "\\?\UNC\server\share\...", which the system takes literally: no '/' to '\', no
// "." or ".." resolved. Session logs lie under folders named after long project paths, so such
// paths are ordinary input.
inline constexpr std::size_t kExtendedPathFrom = MAX_PATH - 12;

inline bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\?\", "\\.\" and "\??\": the system takes these as they are.
inline bool is_device_or_extended(std::wstring_view p) {
  if (p.size() < 4 || !is_separator(p[3])) return false;
  if (is_separator(p[0]) && is_separator(p[1])) return p[2] == L'?' || p[2] == L'.';
  return p[0] == L'\\' && p[1] == L'?' && p[2] == L'?';
}

// "X:\..." or "\\server\...": a path the system does not complete from the current folder.
inline bool is_full_path(std::wstring_view p) {
  if (p.size() >= 3 && p[1] == L':' && is_separator(p[2])) return true;
  return p.size() >= 3 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2]);
}

// The form of a path to hand to a file call: a path that reaches kExtendedPathFrom units once
// complete is made absolute and lexically normal ('\' separators, "." and ".." resolved) and given
// the extended prefix; a shorter path, a device or extended path, and a path that cannot be made
// absolute go exactly as they are.
inline std::wstring system_path_native(std::wstring_view native) {
  if (is_full_path(native) && native.size() < kExtendedPathFrom) return std::wstring(native);
  if (native.empty() || is_device_or_extended(native)) return std::wstring(native);
  std::filesystem::path full(native);
  if (!is_full_path(native)) {
    std::error_code ec;
    full = std::filesystem::absolute(full, ec);
    if (ec || !is_full_path(full.native()) || full.native().size() < kExtendedPathFrom) return std::wstring(native);
  }
  const auto backslashes = [](std::wstring text) {
    for (wchar_t& c : text) {
      if (c == L'/') c = L'\\';
    }
    return text;
  };
  const auto normal_form = [&](std::wstring_view rooted) {
    return backslashes(std::filesystem::path(rooted).lexically_normal().native());
  };
  const std::wstring_view whole = full.native();
  if (!is_separator(whole[0])) return L"\\\\?\\" + normal_form(whole);
  // "\\server\share" stays the root: ".." does not climb above the share (the standard library's
  // normal form would also fold the two leading separators into one).
  const std::size_t server_end = whole.find_first_of(L"\\/", 2);
  const std::size_t share_end =
      server_end == std::wstring_view::npos ? server_end : whole.find_first_of(L"\\/", server_end + 1);
  const std::wstring root = backslashes(std::wstring(whole.substr(2, share_end - 2)));  // all of it when no share
  const std::wstring rest =
      share_end == std::wstring_view::npos ? std::wstring() : normal_form(whole.substr(share_end));
  return L"\\\\?\\UNC\\" + root + rest;
}
inline std::wstring system_path(const std::filesystem::path& path) { return system_path_native(path.native()); }

// A path the system hands back (the running executable, a known folder) without the extended
// prefix where it names a drive or a share, so the agent sees the same paths as elsewhere; any
// other path (a volume by its id, a device) is kept as it is.
inline std::filesystem::path ordinary_path(std::wstring path) {
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kExtended = L"\\\\?\\";
  if (std::wstring_view(path).starts_with(kUnc)) return L"\\\\" + path.substr(kUnc.size());
  if (std::wstring_view(path).starts_with(kExtended) && path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
    return path.substr(kExtended.size());
  }
  return path;
}

// Closes a handle when dropped.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Writes every byte to `h`; a write that accepts nothing fails.
inline Status write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return Error{"failed to write whole buffer"};
    bytes.remove_prefix(written);
  }
  return {};
}

// Windows file times and Unix time: 100-nanosecond ticks since 1601-01-01 UTC.
constexpr std::int64_t kEpochDeltaSec = 11644473600;
constexpr std::int64_t kTicksPerSec = 10000000;

inline std::uint64_t ticks(FILETIME ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A file's identity: the volume's serial number and the file's index on it.
inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace kestrum::platform::win
