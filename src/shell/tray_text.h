// Every text the tray shows, in the seven locales of SUPPORTED_LOCALES: thirteen texts per
// locale, embedded as one JSON object each and read once, on first use. A lookup falls back to
// English and then to the key itself; two placeholders ("{duration}", "{version}") are filled by
// `tray_text_with`. Durations of the "today" item are written per locale by `tray_duration_text`.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum::shell {

// The keys of the text tables.
namespace tray_key {
inline constexpr std::string_view today = "today";
inline constexpr std::string_view openKestrum = "openKestrum";
inline constexpr std::string_view openDashboard = "openDashboard";
inline constexpr std::string_view hideWidget = "hideWidget";
inline constexpr std::string_view showWidget = "showWidget";
inline constexpr std::string_view pauseTracking = "pauseTracking";
inline constexpr std::string_view resumeTracking = "resumeTracking";
inline constexpr std::string_view quit = "quit";
inline constexpr std::string_view restartToUpdate = "restartToUpdate";
inline constexpr std::string_view tooltipStarting = "tooltipStarting";
inline constexpr std::string_view tooltipTracking = "tooltipTracking";
inline constexpr std::string_view tooltipPaused = "tooltipPaused";
inline constexpr std::string_view tooltipSignedOut = "tooltipSignedOut";
}  // namespace tray_key

// Locale code -> (key -> text).
using TrayTextTables = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// One embedded table: the locale code and its JSON text.
using TrayTextSource = std::pair<std::string_view, std::string_view>;

// The seven embedded tables, in the order of SUPPORTED_LOCALES.
std::span<const TrayTextSource> embedded_tray_text_sources();

// Reads each table: only string values are taken; a text that is not a JSON object gives the
// locale an empty map.
TrayTextTables load_tray_texts(std::span<const TrayTextSource> sources);

// The embedded tables, read once (also when several threads ask first); never destroyed.
const TrayTextTables& tray_texts();

// The text of `key` in `locale`, else in "en", else the key itself; always an owned copy.
std::string lookup_tray_text(const TrayTextTables& tables, std::string_view locale, std::string_view key);
std::string lookup_tray_text(std::string_view locale, std::string_view key);

// `lookup_tray_text` with every "{name}" replaced by `value`.
std::string tray_text_with(std::string_view locale, std::string_view key, std::string_view name,
                           std::string_view value);

// Whole seconds as the "today" item shows them: "59s", "5m", "1h 05m" in English; "59 s",
// "5 min", "1 h 05 min" in de, fr, es, pt-BR and nl; "59秒", "5分", "1時間05分" in ja. Any other
// locale value reads as English.
std::string tray_duration_text(std::uint64_t seconds, std::string_view locale);

}  // namespace kestrum::shell
