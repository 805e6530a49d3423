// The capture loop's cost on a real X server (its own Xvfb with a 1600 x 900 window in front):
// a minute of 1-s ticks at rest (no screenshot, no text reading) next to a plain 1-s X11 window
// poller on the same display, and one screenshot tick and one text-reading tick of the window.
// The text reading runs beside its former form (the grey picture read as grabbed, whatever its
// polarity), on the window and on each screen-text fixture, with the share of the fixture's words
// each form read.
// Waits take no time (fake clock), so each iteration's CPU time is the work alone. The X server's
// own time is another process's and is not counted.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <memory>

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

// The text engine as it was before dark pictures were inverted: the grey picture as grabbed, so
// that light text on dark is read line by line a second time, inverted.
class FormerTextEngine final : public platform::TextEngine {
 public:
  FormerTextEngine() {
    omp_set_max_active_levels(0);
    ok_ = api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    api_.SetVariable("debug_file", "/dev/null");
  }
  ~FormerTextEngine() override { api_.End(); }
  bool ok() const { return ok_; }
  std::optional<std::uint32_t> max_image_dimension() const override { return std::nullopt; }
  Result<std::string> recognize(const platform::ScreenPixels& p) override {
    const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    gray_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* px = &p.bgrx[i * 4];
      gray_[i] = static_cast<std::uint8_t>((px[0] * 29u + px[1] * 150u + px[2] * 77u) >> 8);
    }
    api_.SetImage(gray_.data(), p.width, p.height, 1, p.width);
    std::unique_ptr<char[]> text(api_.GetUTF8Text());
    api_.Clear();
    if (!text) return make_error("recognition failed");
    return std::string(text.get());
  }

 private:
  tesseract::TessBaseAPI api_;
  bool ok_ = false;
  std::vector<std::uint8_t> gray_;
};

// The engine as built, or its former form.
enum class Form { Engine, Former };

std::unique_ptr<platform::TextEngine> make_engine(Form form) {
  if (form == Form::Engine) return platform::create_text_engine();
  auto engine = std::make_unique<FormerTextEngine>();
  if (!engine->ok()) return nullptr;
  return engine;
}

// The text reading of a capture tick: grab, then recognition.
void BM_TextReadingTick1600x900(benchmark::State& st, Form form) {
  auto g = front_window(st);
  if (!g) return;
  auto engine = make_engine(form);
  if (!engine) return st.SkipWithError("no text engine");
  std::size_t chars = 0;
  for (auto _ : st) {
    auto pixels = g->source->grab_screen_area(g->rect);
    auto text = engine->recognize(*pixels);
    chars = text ? text->size() : 0;
  }
  st.SetLabel(std::to_string(chars) + " bytes of text");
}
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, before, Form::Former)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_TextReadingTick1600x900, after, Form::Engine)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The reading of one fixture screenshot (1600 x 900), with the share of its words read
// ("recall") and of those in their order ("in_order").
void BM_FixtureReading(benchmark::State& st, const std::string& name, Form form) {
  auto fixture = test::load_screen_text_fixture(name);
  if (!fixture) return st.SkipWithError("fixture missing");
  auto engine = make_engine(form);
  if (!engine) return st.SkipWithError("no text engine");
  std::string text;
  for (auto _ : st) {
    auto read = engine->recognize(fixture->pixels);
    text = read ? *read : std::string();
  }
  st.counters["recall"] = test::word_recall(fixture->words, text);
  st.counters["in_order"] = test::ordered_word_recall(fixture->words, text);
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
  for (const auto& name : kestrum::test::kScreenTextFixtures) {
    for (auto [form, label] : {std::pair{kestrum::Form::Former, "before"}, std::pair{kestrum::Form::Engine, "after"}}) {
      benchmark::RegisterBenchmark(("BM_FixtureReading/" + name + "/" + label).c_str(), kestrum::BM_FixtureReading,
                                   name, form)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2)
          ->MeasureProcessCPUTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  window->terminate();
  window->wait();
  return 0;
}
