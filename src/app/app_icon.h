// The application icon: a filled disc with a soft one-pixel rim (at 32 pixels), in the brand's
// orange, on a transparent square. The program draws it at 32 pixels for its windows and tray;
// the build draws it at the installed icon sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum::app {

// Paints the icon into `rgba`: `size` × `size` pixels of 8-bit RGBA, rows top down.
constexpr void paint_app_icon(std::uint32_t size, std::uint8_t* rgba) {
  const std::int64_t n = size;
  for (std::int64_t y = 0; y < n; ++y) {
    for (std::int64_t x = 0; x < n; ++x) {
      // Twice the distance from the centre, squared, in units of 1/32 of the icon: the disc ends
      // at 26, its rim at 28.
      const std::int64_t dx2 = 2 * x + 1 - n, dy2 = 2 * y + 1 - n;
      const std::int64_t d2 = (dx2 * dx2 + dy2 * dy2) * 32 * 32;
      const std::uint8_t a = d2 <= 26 * 26 * n * n ? 255 : d2 <= 28 * 28 * n * n ? 128 : 0;
      const std::size_t i = static_cast<std::size_t>((y * n + x) * 4);
      rgba[i] = 0xF2;
      rgba[i + 1] = 0x6B;
      rgba[i + 2] = 0x1D;
      rgba[i + 3] = a;
    }
  }
}

}  // namespace kestrum::app
