#include "capture/app_kind.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <cstdio>

#include "core/text.h"
#include "core/utf8.h"

namespace kestrum::capture {
namespace {

bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

template <std::size_t N>
bool contains_any(std::string_view lower, const std::array<std::string_view, N>& markers) {
  for (std::string_view m : markers)
    if (lower.find(m) != std::string_view::npos) return true;
  return false;
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::string lower_full(std::string_view text) {
  std::string valid = core::to_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return valid;
  return out;
}

std::string normalize_app_name(std::string_view reported) {
  const std::string_view trimmed = core::trim_unicode_space(reported);
  if (trimmed.empty()) return {};
  std::string_view stem = trimmed;
  if (trimmed.size() > 5 && iequal_ascii(trimmed.substr(trimmed.size() - 5), ".root"))
    stem = trimmed.substr(0, trimmed.size() - 5);
  if (stem.size() == 8 && iequal_ascii(stem, "whatsapp")) return "WhatsApp";
  return std::string(trimmed);
}

bool is_browser_app(std::string_view name) { return contains_any(lower_full(name), BROWSER_MARKERS); }
bool is_terminal_app(std::string_view name) { return contains_any(lower_full(name), TERMINAL_MARKERS); }

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // keys 0: the initial constants unchanged
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    s.block(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  s.block(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string screen_session_id(std::string_view name) {
  std::string bytes(name);
  bytes.push_back(static_cast<char>(0xFF));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(siphash13(bytes)));
  return "screen-" + std::string(hex);
}

std::optional<probes::AiSample> screen_observation(std::string_view app_name,
                                                   const std::optional<std::string>& window_title,
                                                   std::string_view screen_text) {
  if (!is_terminal_app(app_name)) return std::nullopt;
  const std::string lower = lower_full(screen_text);
  bool working;
  if (contains_any(lower, CLAUDE_WORKING_PHRASES)) working = true;
  else if (contains_any(lower, CLAUDE_WAITING_PHRASES)) working = false;
  else return std::nullopt;
  probes::AiSample s;
  s.tool = "claude-code";
  s.external_id = screen_session_id(app_name);
  s.title = window_title;
  s.source = "screen";
  s.tokens = 0;
  s.cost_usd = 0.0;
  s.active = working;
  s.state = working ? probes::SampleState::Working : probes::SampleState::Running;
  return s;
}

}  // namespace kestrum::capture
