// The capture loop's cost on a real X server (its own Xvfb with a 1600 x 900 window in front):
// a minute of 1-s ticks at rest (no screenshot, no text reading) next to a plain 1-s X11 window
// poller on the same display, and one screenshot tick and one text-reading tick of the window.
// The text reading runs beside today's form (every window read whole), on the window and on each
// screen-text fixture: a first reading, and a reading 30 s after the same picture was read,
// unchanged or changed as screens change (a clock, a cursor, an edited line, a scrolled page,
// another window), with the share of the picture's words each form read.
// Waits take no time (fake clock), so each iteration's CPU time is the work alone. The X server's
// own time is another process's and is not counted.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/screen.h"
#include "capture_handles.h"
#include "platform/activity.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "platform/screen_text.h"
#include "screen_text_fixtures.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace kestrum {
namespace {

test::Xvfb* g_xvfb = nullptr;

void point_at_display(platform::FakeEnvironment& env) {
  if (const char* home = std::getenv("HOME")) env.home(home);
  env.set_var("DISPLAY", g_xvfb->display());
}

// A minute of ticks of the capture loop at rest.
void BM_CaptureMinuteAtRest(benchmark::State& st) {
  test::TempHome home;
  platform::FakeEnvironment env;
  point_at_display(env);
  auto source = platform::open_activity_source(env);
  if (!source) return st.SkipWithError(source.error_text().c_str());
  platform::FakeClock clock;
  core::Config cfg = core::default_config();
  cfg.device_token = "tok";
  cfg.tracking = true;
  cfg.ocr = false;  // at rest: neither text reading nor screenshots
  cfg.screenshots = false;
  auto [ttx, trx] = core::make_channel<capture::BrowserTab>();
  capture::CaptureHandles h = test::fresh_capture_handles(cfg, std::move(trx));
  auto [atx, arx] = core::make_channel<capture::AiTick>();
  capture::CaptureState state = capture::new_capture_state(clock.wall_now(), std::move(atx));
  capture::CaptureEnv cenv;
  cenv.clock = &clock;
  cenv.activity = source->get();
  cenv.environment = &env;
  for (auto _ : st) {
    for (int i = 0; i < 60; ++i) capture::capture_tick(state, h, cenv);
    while (arx.try_recv()) {
    }
  }
  st.SetLabel("one iteration = one minute of ticks");
}
BENCHMARK(BM_CaptureMinuteAtRest)->Unit(benchmark::kMillisecond);

// A plain poller: once a second the active window, its title, class and process id, on one
// connection, nothing else.
void BM_PlainX11PollerMinute(benchmark::State& st) {
  xcb_connection_t* c = xcb_connect(g_xvfb->display().c_str(), nullptr);
  if (xcb_connection_has_error(c)) return st.SkipWithError("no display");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  };
  const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW"), name = atom("_NET_WM_NAME"), pid = atom("_NET_WM_PID");
  auto prop = [&](xcb_window_t w, xcb_atom_t a, std::uint32_t len) {
    std::free(xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, len), nullptr));
  };
  for (auto _ : st) {
    for (int i = 0; i < 60; ++i) {
      auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
      xcb_window_t w = f ? f->focus : XCB_NONE;
      std::free(f);
      prop(screen->root, active, 1);
      prop(w, name, 1024);
      prop(w, XCB_ATOM_WM_NAME, 1024);
      prop(w, XCB_ATOM_WM_CLASS, 256);
      prop(w, pid, 1);
    }
  }
  xcb_disconnect(c);
  st.SetLabel("one iteration = one minute of polls");
}
BENCHMARK(BM_PlainX11PollerMinute)->Unit(benchmark::kMillisecond);

struct Grabbed {
  std::unique_ptr<platform::ActivitySource> source;
  platform::ScreenRect rect;
};

std::optional<Grabbed> front_window(benchmark::State& st) {
  platform::FakeEnvironment env;
  point_at_display(env);
  auto source = platform::open_activity_source(env);
  if (!source) {
    st.SkipWithError(source.error_text().c_str());
    return std::nullopt;
  }
  auto rect = (*source)->foreground_rect();
  if (!rect) {
    st.SkipWithError("no window in front");
    return std::nullopt;
  }
  return Grabbed{std::move(*source), *rect};
}

// The screenshot work of a capture tick: grab, then JPEG.
void BM_ScreenshotTick1600x900(benchmark::State& st) {
  auto g = front_window(st);
  if (!g) return;
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto pixels = g->source->grab_screen_area(g->rect);
    auto jpeg = capture::screenshot_jpeg(*pixels);
    bytes = jpeg->size();
  }
  st.SetLabel(std::to_string(g->rect.width) + "x" + std::to_string(g->rect.height) + ", " + std::to_string(bytes) +
              " JPEG bytes");
}
BENCHMARK(BM_ScreenshotTick1600x900)->Unit(benchmark::kMillisecond);

// The parts of a tick: the foreground query, the idle query, the grab of the window.
void BM_ForegroundQuery(benchmark::State& st) {
  auto g = front_window(st);
  if (!g) return;
  for (auto _ : st) benchmark::DoNotOptimize(g->source->foreground_window());
}
BENCHMARK(BM_ForegroundQuery)->Unit(benchmark::kMicrosecond);

void BM_IdleQuery(benchmark::State& st) {
  auto g = front_window(st);
  if (!g) return;
  for (auto _ : st) benchmark::DoNotOptimize(g->source->idle_ms());
}
BENCHMARK(BM_IdleQuery)->Unit(benchmark::kMicrosecond);

void BM_Grab1600x900(benchmark::State& st) {
  auto g = front_window(st);
  if (!g) return;
  for (auto _ : st) benchmark::DoNotOptimize(g->source->grab_screen_area(g->rect));
}
BENCHMARK(BM_Grab1600x900)->Unit(benchmark::kMillisecond);

// The JPEG encoding alone.
void BM_JpegEncode1600x900(benchmark::State& st) {
  auto g = front_window(st);
  if (!g) return;
  auto pixels = g->source->grab_screen_area(g->rect);
  for (auto _ : st) benchmark::DoNotOptimize(capture::screenshot_jpeg(*pixels));
}
BENCHMARK(BM_JpegEncode1600x900)->Unit(benchmark::kMillisecond);

// The text engine as it was before it remembered lines (today's form beside it): every window
// read whole, a mostly dark one inverted first.
class WholeWindowEngine final : public platform::TextEngine {
 public:
  WholeWindowEngine() {
    omp_set_max_active_levels(0);
    ok_ = api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    api_.SetVariable("debug_file", "/dev/null");
  }
  ~WholeWindowEngine() override { api_.End(); }
  bool ok() const { return ok_; }
  std::optional<std::uint32_t> max_image_dimension() const override { return std::nullopt; }
  Result<std::string> recognize(const platform::ScreenPixels& p) override {
    set_image(p);
    std::unique_ptr<char[]> text(api_.GetUTF8Text());
    api_.Clear();
    if (!text) return make_error("recognition failed");
    return std::string(text.get());
  }
  // The text lines of the page layout (left, top, right, bottom), pictures and rules left out.
  std::vector<std::array<int, 4>> lines(const platform::ScreenPixels& p) {
    set_image(p);
    std::vector<std::array<int, 4>> out;
    std::unique_ptr<tesseract::PageIterator> it(api_.AnalyseLayout());
    if (it) do {
      int l, t, r, b;
      if (PTIsTextType(it->BlockType()) && it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b))
        out.push_back({l, t, r, b});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    api_.Clear();
    return out;
  }

 private:
  void set_image(const platform::ScreenPixels& p) {
    const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    gray_.resize(n);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* px = &p.bgrx[i * 4];
      gray_[i] = static_cast<std::uint8_t>((px[0] * 29u + px[1] * 150u + px[2] * 77u) >> 8);
      sum += gray_[i];
    }
    if (sum < 128 * static_cast<std::uint64_t>(n))
      for (auto& g : gray_) g = static_cast<std::uint8_t>(255 - g);
    api_.SetImage(gray_.data(), p.width, p.height, 1, p.width);
  }

  tesseract::TessBaseAPI api_;
  bool ok_ = false;
  std::vector<std::uint8_t> gray_;
};

// The engine as built, or today's form.
enum class Form { Engine, WholeWindow };

std::unique_ptr<platform::TextEngine> make_engine(Form form) {
  if (form == Form::Engine) return platform::create_text_engine();
  auto engine = std::make_unique<WholeWindowEngine>();
  if (!engine->ok()) return nullptr;
  return engine;
}

// The text reading of a capture tick: grab, then recognition. "cold": the engine's first reading
// (a fresh engine each time); "unchanged": the window read once before.
void BM_TextReadingTick1600x900(benchmark::State& st, Form form, bool cold) {
  auto g = front_window(st);
  if (!g) return;
  std::unique_ptr<platform::TextEngine> engine;
  std::size_t chars = 0;
  for (auto _ : st) {
    st.PauseTiming();
    if (!engine || cold) engine = make_engine(form);
    if (!engine) return st.SkipWithError("no text engine");
    if (!cold) (void)engine->recognize(*g->source->grab_screen_area(g->rect));
    st.ResumeTiming();
    auto pixels = g->source->grab_screen_area(g->rect);
    auto text = engine->recognize(*pixels);
    chars = text ? text->size() : 0;
    st.PauseTiming();
    if (cold) engine.reset();
    st.ResumeTiming();
  }
  st.SetLabel(std::to_string(chars) + " bytes of text");
}
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, cold_before, Form::WholeWindow, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, cold_after, Form::Engine, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, unchanged_before, Form::WholeWindow, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, unchanged_after, Form::Engine, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// A picture to read: the bench window as grabbed or a screen-text fixture, with the words it shows.
struct Picture {
  std::string name;
  platform::ScreenPixels pixels;
  std::string words;
  std::vector<std::array<int, 4>> lines;  // its layout's text lines
};
std::vector<Picture> g_pictures;

// What the screen shows at the next text-reading tick, 30 s after the picture was read.
enum class Change { Cold, Unchanged, Clock, Cursor, EditedLine, Scrolled, OtherWindow };

// A few glyphs changed in place (a clock): the right end of the first line, three glyphs wide,
// mirrored.
void mirror(platform::ScreenPixels& p, int left, int top, int right, int bottom) {
  left = std::max(left, 0), top = std::max(top, 0), right = std::min(right, p.width), bottom = std::min(bottom, p.height);
  for (int y = top; y < bottom; ++y)
    for (int a = left, b = right - 1; a < b; ++a, --b)
      for (int c = 0; c < 4; ++c)
        std::swap(p.bgrx[(static_cast<std::size_t>(y) * p.width + a) * 4 + c],
                  p.bgrx[(static_cast<std::size_t>(y) * p.width + b) * 4 + c]);
}

// The changed picture (synthetic changes of the picture's own pixels: glyphs mirrored stand for
// new text, which costs the recogniser as much).
platform::ScreenPixels changed(const Picture& pic, Change change, const Picture& other) {
  platform::ScreenPixels p = pic.pixels;
  const auto& ls = pic.lines;
  if (ls.empty()) return p;
  const auto& mid = ls[ls.size() / 2];
  const int h = mid[3] - mid[1];
  switch (change) {
    case Change::Cold:
    case Change::Unchanged:
      break;
    case Change::Clock: {
      const auto& first = ls.front();
      mirror(p, std::max(first[0], first[2] - 3 * (first[3] - first[1]) * 3 / 5), first[1], first[2], first[3]);
      break;
    }
    case Change::Cursor:  // a block cursor one glyph after the middle line: its pixels inverted
      for (int y = mid[1]; y < mid[3]; ++y)
        for (int x = mid[2] + h / 2; x < std::min(p.width, mid[2] + h); ++x)
          for (int c = 0; c < 3; ++c) {
            auto& v = p.bgrx[(static_cast<std::size_t>(y) * p.width + x) * 4 + c];
            v = static_cast<std::uint8_t>(255 - v);
          }
      break;
    case Change::EditedLine:  // the middle line rewritten: its glyphs mirrored
      mirror(p, mid[0], mid[1], mid[2], mid[3]);
      break;
    case Change::Scrolled: {  // up by three lines, new lines below (the top rows, mirrored)
      std::vector<int> steps;
      for (std::size_t i = 1; i < ls.size(); ++i)
        if (ls[i][1] > ls[i - 1][1]) steps.push_back(ls[i][1] - ls[i - 1][1]);
      if (steps.empty()) break;
      std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
      const int shift = 3 * steps[steps.size() / 2], top = std::max(0, ls.front()[1] - 2);
      const std::size_t row = static_cast<std::size_t>(p.width) * 4;
      if (top + 2 * shift > p.height) break;
      std::copy(pic.pixels.bgrx.begin() + (top + shift) * row, pic.pixels.bgrx.end(), p.bgrx.begin() + top * row);
      std::copy(pic.pixels.bgrx.begin() + top * row, pic.pixels.bgrx.begin() + (top + shift) * row,
                p.bgrx.end() - shift * row);
      mirror(p, 0, p.height - shift, p.width, p.height);
      break;
    }
    case Change::OtherWindow:
      p = other.pixels;
      break;
  }
  return p;
}

// A text-reading tick after a change: the engine has read the picture 30 s before (a fresh engine
// for each iteration, so that nothing is left from the one before), then reads what the screen
// shows now. Recognition only (the grab is BM_Grab1600x900). "recall": the share of the picture's
// words read (of the other window's, for that one), which a changed picture lowers by what changed.
void BM_TextReading(benchmark::State& st, std::size_t index, Change change, Form form) {
  const Picture& pic = g_pictures[index];
  const Picture& other = g_pictures[(index + 1) % g_pictures.size()];
  const platform::ScreenPixels next = changed(pic, change, other);
  std::string text;
  for (auto _ : st) {
    st.PauseTiming();
    auto engine = make_engine(form);
    if (!engine) return st.SkipWithError("no text engine");
    if (change != Change::Cold) (void)engine->recognize(pic.pixels);
    st.ResumeTiming();
    auto read = engine->recognize(next);
    st.PauseTiming();
    text = read ? *read : std::string();
    engine.reset();
    st.ResumeTiming();
  }
  st.counters["recall"] = test::word_recall(change == Change::OtherWindow ? other.words : pic.words, text);
  if (change == Change::Cold && form == Form::Engine) {
    // A first reading is the whole window's, word for word.
    auto whole = make_engine(Form::WholeWindow)->recognize(next);
    st.counters["as_before"] = whole && *whole == text ? 1 : 0;
  }
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto xvfb = kestrum::test::Xvfb::start();
  if (!xvfb) {
    std::fprintf(stderr, "capture_bench: Xvfb could not be started (is it installed?)\n");
    return 1;
  }
  kestrum::g_xvfb = xvfb.get();
  // A full-screen window of text in front, as a terminal or an editor would be.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  auto window = xvfb->spawn("xmessage", {"-name", "kestrumbench", "-fn", "10x20", "-geometry", "1600x900+0+0", text});
  auto id = xvfb->wait_window("kestrumbench");
  if (!id) return 1;
  xvfb->run("xdotool", {"windowfocus", "--sync", std::to_string(*id)});

  // The pictures: the window as grabbed, then the fixtures.
  {
    kestrum::platform::FakeEnvironment env;
    kestrum::point_at_display(env);
    auto source = kestrum::platform::open_activity_source(env);
    if (!source) return 1;
    auto rect = (*source)->foreground_rect();
    if (!rect) return 1;
    auto pixels = (*source)->grab_screen_area(*rect);
    if (!pixels) return 1;
    kestrum::Picture window_picture;
    window_picture.name = "window";
    window_picture.pixels = std::move(*pixels);
    window_picture.words = text;
    kestrum::g_pictures.push_back(std::move(window_picture));
  }
  for (const auto& name : kestrum::test::kScreenTextFixtures)
    if (auto fixture = kestrum::test::load_screen_text_fixture(name))
      kestrum::g_pictures.push_back(kestrum::Picture{name, std::move(fixture->pixels), std::move(fixture->words), {}});
  {
    kestrum::WholeWindowEngine layout;
    for (auto& pic : kestrum::g_pictures) pic.lines = layout.lines(pic.pixels);
  }
  using kestrum::Change;
  const std::pair<Change, const char*> changes[] = {
      {Change::Cold, "cold"},       {Change::Unchanged, "unchanged"},     {Change::Clock, "clock"},
      {Change::Cursor, "cursor"},   {Change::EditedLine, "edited_line"}, {Change::Scrolled, "scrolled"},
      {Change::OtherWindow, "other_window"}};
  for (std::size_t i = 0; i < kestrum::g_pictures.size(); ++i)
    for (auto [change, change_name] : changes)
      for (auto [form, label] : {std::pair{kestrum::Form::WholeWindow, "before"}, std::pair{kestrum::Form::Engine, "after"}})
        benchmark::RegisterBenchmark(
            ("BM_TextReading/" + kestrum::g_pictures[i].name + "/" + change_name + "/" + label).c_str(),
            kestrum::BM_TextReading, i, change, form)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->MeasureProcessCPUTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window->terminate();
  window->wait();
  return 0;
}
