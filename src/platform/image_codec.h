// Image encoding for screenshots and application icons.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace kestrum::platform {

// A baseline JFIF JPEG of 8-bit RGB pixels (3 bytes each, rows top down): YCbCr without chroma
// subsampling (4:4:4), the standard quantisation tables scaled to `quality`, standard Huffman
// tables.
Result<std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                    std::uint32_t height, int quality);
// A PNG file of 8-bit RGBA pixels (4 bytes each, rows top down).
Result<std::string> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace kestrum::platform
