// The screen-text fixtures (tests/fixtures/screen_text): 1600 x 900 screenshots of real programs
// with the words each shows, and the word recall of a reading (the share of the expected words
// found in it). Used by the recall test and by capture_bench.
#pragma once

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activity.h"
#include "support/source_tree.h"

namespace kestrum::test {

// An editor with code, a dark terminal with a build log, a page of prose, a settings form and a
// dark-theme mail client.
inline const std::vector<std::string> kScreenTextFixtures = {"editor_code", "terminal_build_log", "browser_prose",
                                                             "browser_settings", "browser_dark"};

struct ScreenTextFixture {
  platform::ScreenPixels pixels;  // as the grab gives them (blue, green, red, spare)
  std::string words;              // the text the screen shows
};

inline std::optional<ScreenTextFixture> load_screen_text_fixture(const std::string& name) {
  const auto dir = fixtures_dir() / "screen_text";
  ScreenTextFixture f;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string png = (dir / (name + ".png")).string();
  if (!png_image_begin_read_from_file(&image, png.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  f.pixels.width = static_cast<std::int32_t>(image.width);
  f.pixels.height = static_cast<std::int32_t>(image.height);
  f.pixels.bgrx.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, f.pixels.bgrx.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::ifstream in(dir / (name + ".words"), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  f.words = text.str();
  return f;
}

// Words are runs of ASCII letters and digits, compared with their case.
inline std::vector<std::string> screen_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The share of the expected words found in the reading, each found word counted as often as it
// was read.
inline double word_recall(std::string_view expected, std::string_view read) {
  const auto want = screen_words(expected);
  if (want.empty()) return 1.0;
  std::map<std::string, int> got;
  for (auto& w : screen_words(read)) ++got[w];
  std::size_t found = 0;
  for (const auto& w : want) {
    auto it = got.find(w);
    if (it != got.end() && it->second > 0) {
      --it->second;
      ++found;
    }
  }
  return static_cast<double>(found) / static_cast<double>(want.size());
}

// The share of the expected words read in their order (longest common subsequence).
inline double ordered_word_recall(std::string_view expected, std::string_view read) {
  const auto a = screen_words(expected);
  const auto b = screen_words(read);
  if (a.empty()) return 1.0;
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

}  // namespace kestrum::test
