#include "shell/tray_locale.h"

#include "core/text.h"

namespace kestrum::shell {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view before_hyphen(std::string_view s) { return s.substr(0, s.find('-')); }

}  // namespace

std::optional<std::string> negotiate_locale(std::string_view text) {
  std::string tag(core::trim_unicode_space(text));
  if (tag.empty()) return std::nullopt;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  if (tag.size() == 2 || tag.size() == 5) {
    for (std::string_view code : SUPPORTED_LOCALES) {
      if (code.size() == tag.size() && iequals(code, tag)) return std::string(code);
    }
  }
  std::string_view lang = before_hyphen(tag);
  if (lang.empty()) return std::nullopt;
  for (std::string_view code : SUPPORTED_LOCALES) {
    if (iequals(before_hyphen(code), lang)) return std::string(code);
  }
  return std::nullopt;
}

std::string TrayLocale::effective_locked() const {
  if (server_) return *server_;
  if (ui_) return *ui_;
  return "en";
}

std::string TrayLocale::current() const {
  std::lock_guard lock(mutex_);
  return effective_locked();
}

std::optional<std::string> TrayLocale::server_locale() const {
  std::lock_guard lock(mutex_);
  return server_;
}

template <class F>
void TrayLocale::change_slots(F&& change) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    std::string before = effective_locked();
    change();
    if (effective_locked() != before) wake = wake_;
  }
  if (wake) wake();
}

void TrayLocale::set_server(std::optional<std::string_view> text) {
  std::optional<std::string> code = text ? negotiate_locale(*text) : std::nullopt;
  change_slots([&] { server_ = std::move(code); });
}

void TrayLocale::set_ui(std::string_view text) {
  std::optional<std::string> code = negotiate_locale(text);
  if (!code) return;
  change_slots([&] { ui_ = std::move(code); });
}

void TrayLocale::set_refresher_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (!wake_) wake_ = std::move(wake);
}

TrayLocale& tray_locale() {
  static auto* slot = new TrayLocale;
  return *slot;
}

void set_tray_locale(std::optional<std::string_view> text) { tray_locale().set_server(text); }
void set_ui_tray_locale(std::string_view text) { tray_locale().set_ui(text); }
std::string current_tray_locale() { return tray_locale().current(); }

}  // namespace kestrum::shell
