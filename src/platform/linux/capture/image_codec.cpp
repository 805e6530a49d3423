// JPEG through libturbojpeg, PNG through libpng, both into memory.
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <vector>

#include "platform/image_codec.h"

namespace kestrum::platform {

Result<std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    int quality) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      rgb.size() < static_cast<std::size_t>(width) * height * 3)
    return make_error("bad image size");
  tjhandle tj = tjInitCompress();
  if (!tj) return make_error("jpeg encoder unavailable");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &out,
                             &size, TJSAMP_444, quality, 0);
  Result<std::string> result = make_error("jpeg encoding failed");
  if (rc == 0 && out) result = std::string(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return result;
}

namespace {
void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
void flush_png(png_structp) {}
}  // namespace

Result<std::string> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      rgba.size() < static_cast<std::size_t>(width) * height * 4)
    return make_error("bad image size");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return make_error("png encoder unavailable");
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_bytep> rows(height);
  // libpng reports errors by longjmp: nothing with a destructor is created below this point.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return make_error("png encoding failed");
  }
  png_set_write_fn(png, &out, append_png, flush_png);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kestrum::platform
