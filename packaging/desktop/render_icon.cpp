// Build tool: writes the application icon at one size as a PNG file.
//   kestrum_render_icon <size> <out.png>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "platform/image_codec.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrum_render_icon <size> <out.png>\n");
    return 2;
  }
  const long size = std::strtol(argv[1], nullptr, 10);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "kestrum_render_icon: bad size %s\n", argv[1]);
    return 2;
  }
  const auto n = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4);
  kestrum::app::paint_app_icon(n, rgba.data());
  kestrum::Result<std::string> png = kestrum::platform::encode_png_rgba(rgba, n, n);
  if (!png) {
    std::fprintf(stderr, "kestrum_render_icon: %s\n", png.error_text().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kestrum_render_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
