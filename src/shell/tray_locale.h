// The locale of the tray's texts, chosen from two slots: the one the server sets (heartbeat and
// session replies) and the one the frontend sets (`set_ui_locale`). The server's wins; without
// either the tray speaks English. A change of the effective locale wakes the tray refresher so
// the texts change at once.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::shell {

inline constexpr std::array<std::string_view, 7> SUPPORTED_LOCALES = {"en", "de", "fr", "es", "pt-BR", "ja", "nl"};

// One of SUPPORTED_LOCALES for a language tag: white space trimmed, "_" read as "-", then an
// exact match (case-insensitive) or a match of the part before the first "-".
std::optional<std::string> negotiate_locale(std::string_view text);

class TrayLocale {
 public:
  // The effective locale: the server's, else the frontend's, else "en".
  std::string current() const;
  std::optional<std::string> server_locale() const;

  // The server's slot: the negotiated code, or empty for an absent or unsupported text.
  void set_server(std::optional<std::string_view> text);
  // The frontend's slot: changed only when the text negotiates to a supported code.
  void set_ui(std::string_view text);

  // The tray refresher's wake, set when the refresher starts; the first one set stays.
  void set_refresher_wake(std::function<void()> wake);

 private:
  // Runs `change` on the slots under the lock; wakes the refresher after the release when the
  // effective locale changed.
  template <class F>
  void change_slots(F&& change);
  std::string effective_locked() const;

  mutable std::mutex mutex_;
  std::optional<std::string> server_;
  std::optional<std::string> ui_;
  std::function<void()> wake_;
};

// The process's tray locale; never destroyed.
TrayLocale& tray_locale();

// The server's choice (heartbeat, session detail): `tray_locale().set_server(text)`.
void set_tray_locale(std::optional<std::string_view> text);
// The frontend's choice (`set_ui_locale`).
void set_ui_tray_locale(std::string_view text);
std::string current_tray_locale();

}  // namespace kestrum::shell
