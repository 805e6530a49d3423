// Reads the header of a JPEG file: the frame (baseline or not, size, components and their
// sampling), whether it is JFIF, and its quantisation tables in natural order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrum::test {

struct JpegInfo {
  bool jfif = false;
  bool baseline = false;  // SOF0
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> sampling;  // one (H << 4 | V) per component
  std::vector<std::array<std::uint16_t, 64>> quant_tables;  // natural (row-major) order
};

inline constexpr std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline std::optional<JpegInfo> read_jpeg_info(const std::string& bytes) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  JpegInfo info;
  std::size_t i = 2;
  while (i + 4 <= bytes.size()) {
    if (at(i) != 0xFF) return std::nullopt;
    const std::uint8_t marker = at(i + 1);
    const std::size_t len = (static_cast<std::size_t>(at(i + 2)) << 8) | at(i + 3);
    const std::size_t body = i + 4;
    if (body + len - 2 > bytes.size()) return std::nullopt;
    if (marker == 0xE0 && bytes.compare(body, 5, std::string("JFIF\0", 5)) == 0) info.jfif = true;
    if (marker == 0xDB) {
      for (std::size_t p = body; p < body + len - 2;) {
        const bool sixteen = (at(p) >> 4) != 0;
        std::array<std::uint16_t, 64> t{};
        ++p;
        for (int k = 0; k < 64; ++k) {
          t[kZigzagToNatural[k]] = sixteen ? static_cast<std::uint16_t>((at(p) << 8) | at(p + 1)) : at(p);
          p += sixteen ? 2 : 1;
        }
        info.quant_tables.push_back(t);
      }
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      info.baseline = marker == 0xC0;
      info.height = (static_cast<std::uint32_t>(at(body + 1)) << 8) | at(body + 2);
      info.width = (static_cast<std::uint32_t>(at(body + 3)) << 8) | at(body + 4);
      const int n = at(body + 5);
      for (int c = 0; c < n; ++c) info.sampling.push_back(at(body + 6 + static_cast<std::size_t>(c) * 3 + 1));
    }
    if (marker == 0xDA) break;  // the scan follows
    i = body + len - 2;
  }
  return info;
}

// The standard's example tables (luminance, chrominance) scaled for a quality the way the IJG
// library does.
inline std::array<std::array<std::uint16_t, 64>, 2> annex_k_tables(int quality) {
  static constexpr std::array<std::uint16_t, 64> lum = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
      69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
      81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::array<std::uint16_t, 64> chrom{};
  chrom.fill(99);
  const std::array<std::pair<int, std::uint16_t>, 12> c = {{{0, 17}, {1, 18}, {2, 24}, {3, 47}, {8, 18}, {9, 21},
                                                            {10, 26}, {11, 66}, {16, 24}, {17, 26}, {18, 56}, {24, 47}}};
  for (auto [k, v] : c) chrom[static_cast<std::size_t>(k)] = v;
  chrom[25] = 66;
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::array<std::array<std::uint16_t, 64>, 2> out{};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) {
      const int base = t == 0 ? lum[static_cast<std::size_t>(k)] : chrom[static_cast<std::size_t>(k)];
      out[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
          static_cast<std::uint16_t>(std::clamp((base * scale + 50) / 100, 1, 255));
    }
  return out;
}

// The width and height in a PNG file's header.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t i) {
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[i + 2])) << 8) |
           static_cast<std::uint8_t>(png[i + 3]);
  };
  return std::make_pair(be32(16), be32(20));
}

}  // namespace kestrum::test
