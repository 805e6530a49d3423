// Screen capture helpers: the single-precision fit within a side limit, nearest-neighbour
// scaling, the cut of recognised text, the screenshot queue, and the JPEG's form.
#include "capture/screen.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_info.h"
#include "platform/image_codec.h"
#include "platform/screen_text.h"
#include "support/env.h"

namespace kestrum::capture {
namespace {

TEST(FitWithin, WindowSizesTable) {
  struct Case {
    std::uint32_t w, h, limit, out_w, out_h;
  };
  const std::vector<Case> cases = {
      {3200, 1000, 1600, 1600, 500},
      {1600, 1600, 1600, 1600, 1600},
      {1601, 10, 1600, 1600, 9},  // 10 x (1600/1601) in f32 is 9.99..., truncated
      {1600, 900, 1600, 1600, 900},
      {1920, 1080, 1600, 1600, 900},
      {2560, 1440, 1600, 1600, 900},
      {3840, 2160, 1600, 1600, 900},
      {1366, 768, 1600, 1366, 768},
      {40, 40, 1600, 40, 40},
      {40000, 40, 1600, 1600, 1},  // 40 x 0.04 truncates to 1
      {40000, 10, 1600, 1600, 1},  // 0.4 raised to 1
      {65535, 65535, 2600, 2600, 2600},
      {5000, 3000, 2600, 2600, 1560},
  };
  for (const auto& c : cases) {
    auto [w, h] = fit_within(c.w, c.h, c.limit);
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(DownscaleNearest, PicksSourcePixelByIntegerDivision) {
  // 4 x 2 source, each pixel's first byte its index.
  std::vector<std::uint8_t> src(4 * 2 * 4);
  for (std::size_t i = 0; i < 8; ++i) src[i * 4] = static_cast<std::uint8_t>(i);
  auto out = downscale_nearest(src, 4, 2, 3, 1);
  ASSERT_EQ(out.size(), 3u * 4);
  // x * 4 / 3: 0, 1, 2; y 0.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[8], 2);
  out = downscale_nearest(src, 4, 2, 2, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[8], 4);
  EXPECT_EQ(out[12], 6);
}

TEST(KeepScreenText, BlankIsNoneAndLongTextIsCutAtACharacter) {
  EXPECT_FALSE(keep_screen_text(""));
  EXPECT_FALSE(keep_screen_text(" \n\t \n"));
  EXPECT_EQ(keep_screen_text(" a \n"), " a \n");  // kept as recognised, not trimmed
  std::string text;
  while (text.size() < 5000) text += "€";  // three bytes each
  auto kept = keep_screen_text(text);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3999u);
  EXPECT_EQ(keep_screen_text(std::string(5000, 'a'))->size(), 4000u);
}

platform::ScreenPixels gradient(std::int32_t w, std::int32_t h) {
  platform::ScreenPixels p;
  p.width = w;
  p.height = h;
  p.bgrx.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::size_t i = 0; i < p.bgrx.size(); i += 4) {
    p.bgrx[i] = static_cast<std::uint8_t>(i / 4 % static_cast<std::size_t>(w));
    p.bgrx[i + 2] = 200;
  }
  return p;
}

TEST(ScreenshotJpeg, BaselineJfifFourFourFourQualitySeventy) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t jw, jh;
  };
  for (const auto& c : std::vector<Case>{{3200, 1000, 1600, 500}, {1601, 10, 1600, 9}, {40, 40, 40, 40}}) {
    auto jpeg = screenshot_jpeg(gradient(c.w, c.h));
    ASSERT_TRUE(jpeg) << jpeg.error_text();
    auto info = test::read_jpeg_info(*jpeg);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->jfif);
    EXPECT_TRUE(info->baseline);
    EXPECT_EQ(info->width, c.jw);
    EXPECT_EQ(info->height, c.jh);
    EXPECT_EQ(info->sampling, (std::vector<std::uint8_t>{0x11, 0x11, 0x11}));
    const auto expected = test::annex_k_tables(70);
    ASSERT_EQ(info->quant_tables.size(), 2u);
    EXPECT_EQ(info->quant_tables[0], expected[0]);
    EXPECT_EQ(info->quant_tables[1], expected[1]);
  }
  EXPECT_EQ(test::annex_k_tables(70)[0][0], 10);  // (16 x 60 + 50) / 100
}

TEST(ScreenshotJpeg, KeepsColoursInPlace) {
  // Blue-green-red-spare pixels: left half red, right half blue.
  platform::ScreenPixels p;
  p.width = 64;
  p.height = 16;
  p.bgrx.resize(64 * 16 * 4);
  for (std::size_t i = 0; i < 64 * 16; ++i) {
    const bool left = i % 64 < 32;
    p.bgrx[i * 4] = left ? 0 : 255;
    p.bgrx[i * 4 + 2] = left ? 255 : 0;
  }
  auto jpeg = screenshot_jpeg(p);
  ASSERT_TRUE(jpeg);
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> rgb(64 * 16 * 3);
  ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), rgb.data(), 64, 0,
                          16, TJPF_RGB, 0),
            0);
  tjDestroy(tj);
  const std::size_t left = (8 * 64 + 8) * 3, right = (8 * 64 + 56) * 3;
  EXPECT_GT(rgb[left], 200);
  EXPECT_LT(rgb[left + 2], 60);
  EXPECT_LT(rgb[right], 60);
  EXPECT_GT(rgb[right + 2], 200);
}

TEST(ImageCodec, RefusesImpossibleSizes) {
  std::vector<std::uint8_t> px(12);
  EXPECT_FALSE(platform::encode_jpeg_rgb(px, 0, 1, 70));
  EXPECT_FALSE(platform::encode_jpeg_rgb(px, 3, 2, 70));  // fewer bytes than the size says
  EXPECT_FALSE(platform::encode_png_rgba(px, 2, 2));
  auto png = platform::encode_png_rgba(px, 3, 1);
  ASSERT_TRUE(png);
  EXPECT_EQ(test::png_size(*png), std::make_pair(3u, 1u));
}

TEST(TextEngine, MissingLanguageDataMeansNoEngine) {
  const char* old = std::getenv("TESSDATA_PREFIX");
  const std::string saved = old ? old : "";
  kestrum::test::set_env("TESSDATA_PREFIX", "/nonexistent-kestrum-tessdata/");
  EXPECT_EQ(platform::create_text_engine(), nullptr);
  if (old) kestrum::test::set_env("TESSDATA_PREFIX", saved.c_str());
  else kestrum::test::unset_env("TESSDATA_PREFIX");
  EXPECT_NE(platform::create_text_engine(), nullptr);
}

}  // namespace
}  // namespace kestrum::capture
