// What the capture loop judges about the foreground application: its display name, whether it is
// a web browser (only then do the extension's tab reports apply) and whether it is a terminal in
// which an AI coding assistant is visibly at work (the screen observation for the collector).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probes/probe.h"

namespace kestrum::capture {

inline constexpr std::array<std::string_view, 7> BROWSER_MARKERS = {
    "chrome", "safari", "arc", "firefox", "edge", "brave", "vivaldi"};
inline constexpr std::array<std::string_view, 16> TERMINAL_MARKERS = {
    "termius", "desktop ssh client", "terminal", "cmd", "powershell", "conhost", "alacritty", "wezterm",
    "kitty", "iterm", "putty", "hyper", "warp", "mobaxterm", "tabby", "ghostty"};
inline constexpr std::array<std::string_view, 1> CLAUDE_WORKING_PHRASES = {"to interrupt"};
inline constexpr std::array<std::string_view, 8> CLAUDE_WAITING_PHRASES = {
    "claude code", "claude-code", "bypassing permissions", "shell command", "for shortcuts",
    "auto-accept", "shift+tab to cycle", "ctrl+r to expand"};

// The display name of a reported application name: trimmed; "WhatsApp" for any case of
// "whatsapp" with or without a ".root" ending; otherwise the trimmed name as it is. Empty means
// no application.
std::string normalize_app_name(std::string_view reported);
// The name, lower-cased with Unicode's full mapping, contains a browser marker.
bool is_browser_app(std::string_view name);
// The same with the terminal markers.
bool is_terminal_app(std::string_view name);
// Unicode's default full lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string lower_full(std::string_view text);

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::string_view bytes);
// "screen-" + lower-case hex (no leading zeros) of SipHash-1-3 over the name's bytes and 0xFF.
std::string screen_session_id(std::string_view name);

// The observation of an AI assistant seen at work in a terminal: none unless `app_name` is a
// terminal whose on-screen text shows a working or a waiting phrase.
std::optional<probes::AiSample> screen_observation(std::string_view app_name,
                                                   const std::optional<std::string>& window_title,
                                                   std::string_view screen_text);

}  // namespace kestrum::capture
