// The X11 backend against a real X server (Xvfb, started here) with real windows: the focused
// window's application, title and process; idle time reset by input; a screenshot of a window;
// text read from a window; an icon from _NET_WM_ICON; windows that go away mid-query.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "capture/app_icons.h"
#include "capture/app_kind.h"
#include "capture/capture_loop.h"
#include "capture_handles.h"
#include "capture/screen.h"
#include "jpeg_info.h"
#include "platform/activity.h"
#include "platform/fakes/fake_environment.h"
#include "platform/screen_text.h"
#include "support/temp_home.h"
#include "support/env.h"
#include "support/xvfb.h"

namespace kestrum::capture {
namespace {

namespace fs = std::filesystem;

class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = test::Xvfb::start().release(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_) GTEST_SKIP() << test::Xvfb::kNotInstalled;
    env_.set_var("DISPLAY", xvfb_->display());
    env_.set_var("XDG_DATA_DIRS", (home_.path() / "share").string());
    auto src = platform::open_activity_source(env_);
    ASSERT_TRUE(src) << src.error_text();
    source_ = std::move(*src);
  }

  // An xmessage window with its own instance name, mapped at a known place; focused.
  struct Window {
    std::unique_ptr<test::RunningProgram> program;
    unsigned long id = 0;
  };
  Window open_message(const std::string& instance, const std::string& text, const std::string& geometry,
                      const std::string& font = "12x24", const std::string& title = "") {
    std::vector<std::string> args = {"-name", instance, "-fn", font, "-geometry", geometry};
    if (!title.empty()) args.insert(args.end(), {"-title", title});
    args.push_back(text);
    Window w;
    w.program = xvfb_->spawn("xmessage", args);
    auto id = xvfb_->wait_window(instance);
    EXPECT_TRUE(id) << "window " << instance << " did not appear: " << w.program->err_so_far();
    w.id = id.value_or(0);
    return w;
  }
  void focus(unsigned long id) {
    auto r = xvfb_->run("xdotool", {"windowfocus", "--sync", std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  static test::Xvfb* xvfb_;
  test::TempHome home_;
  platform::FakeEnvironment env_{home_.path()};
  std::unique_ptr<platform::ActivitySource> source_;
};

test::Xvfb* X11Test::xvfb_ = nullptr;

TEST_F(X11Test, FocusedWindowNameTitleAndProcess) {
  auto w = open_message("kestrumfocus", "hello", "300x100+50+60", "fixed", "Kestrum test window");
  focus(w.id);
  auto fw = source_->foreground_window();
  ASSERT_TRUE(fw) << fw.error_text();
  EXPECT_EQ(fw->id, w.id);
  EXPECT_EQ(fw->title, "Kestrum test window");
  EXPECT_EQ(fw->wm_instance, "kestrumfocus");
  EXPECT_EQ(fw->wm_class, "Xmessage");
  EXPECT_EQ(fw->app_name, "Xmessage");  // no desktop entry: the WM_CLASS class
  EXPECT_EQ(fw->pid, static_cast<std::uint32_t>(w.program->pid()));
  EXPECT_EQ(fs::path(fw->exe_path).filename(), "xmessage");
  EXPECT_EQ(fw->rect.width, 300);
  EXPECT_EQ(fw->rect.height, 100);
  // The inside of the window: its border (if any) lies around it.
  EXPECT_GE(fw->rect.x, 50);
  EXPECT_LE(fw->rect.x, 52);
  EXPECT_GE(fw->rect.y, 60);
  EXPECT_LE(fw->rect.y, 62);
  auto rect = source_->foreground_rect();
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, fw->rect);
}

TEST_F(X11Test, HugeAndMissingTitles) {
  auto w = open_message("kestrumtitle", "hello", "200x80+10+10", "fixed");
  focus(w.id);
  const std::string id = std::to_string(w.id);
  ASSERT_EQ(xvfb_->run("xdotool", {"set_window", "--name", std::string(100 * 1024, 'x'), id}).exit_code, 0);
  auto fw = source_->foreground_window();
  ASSERT_TRUE(fw);
  EXPECT_EQ(fw->title->size(), 100u * 1024);
  ASSERT_EQ(xvfb_->run("xprop", {"-id", id, "-remove", "WM_NAME"}).exit_code, 0);
  ASSERT_EQ(xvfb_->run("xprop", {"-id", id, "-remove", "_NET_WM_NAME"}).exit_code, 0);
  fw = source_->foreground_window();
  ASSERT_TRUE(fw);
  EXPECT_FALSE(fw->title);
  EXPECT_EQ(fw->app_name, "Xmessage");
}

TEST_F(X11Test, DesktopEntryNamesTheApplication) {
  home_.write("share/applications/message.desktop",
              "[Desktop Entry]\nType=Application\nName=Message Box\nName[de]=Nachrichtenfenster\n"
              "StartupWMClass=Xmessage\nIcon=message-box\nExec=xmessage %u\n");
  home_.write("share/applications/hidden.desktop", "[Desktop Entry]\nName=Hidden\nStartupWMClass=Xmessage\nHidden=true\n");
  auto src = platform::open_activity_source(env_);
  ASSERT_TRUE(src);
  auto w = open_message("kestrumentry", "hello", "200x80+10+10", "fixed");
  focus(w.id);
  auto fw = (*src)->foreground_window();
  ASSERT_TRUE(fw) << fw.error_text();
  EXPECT_EQ(fw->app_name, "Message Box");
  EXPECT_EQ(fw->desktop_icon, "message-box");
}

TEST_F(X11Test, DesktopEntryOfTheProgramNamesTheApplication) {
  home_.write("share/applications/by-program.desktop",
              "[Desktop Entry]\nType=Application\nName=Message by Program\nExec=/usr/bin/xmessage -center\n");
  auto src = platform::open_activity_source(env_);
  ASSERT_TRUE(src);
  auto w = open_message("kestrumexec", "hello", "200x80+10+10", "fixed");
  focus(w.id);
  auto fw = (*src)->foreground_window();
  ASSERT_TRUE(fw) << fw.error_text();
  EXPECT_EQ(fw->app_name, "Message by Program");
  EXPECT_FALSE(fw->desktop_icon);
}

TEST_F(X11Test, ActiveWindowPropertyComesBeforeTheInputFocus) {
  auto a = open_message("kestruma", "a", "200x80+10+10", "fixed", "Window A");
  auto b = open_message("kestrumb", "b", "200x80+300+10", "fixed", "Window B");
  focus(a.id);
  ASSERT_EQ(source_->foreground_window()->title, "Window A");
  auto r = xvfb_->run("xprop", {"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW",
                                std::to_string(b.id)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(source_->foreground_window()->title, "Window B");
  // A window that is gone but still named active is an ordinary failure, not a crash.
  b.program->terminate();
  b.program->wait(std::chrono::seconds(5));
  auto gone = source_->foreground_window();
  EXPECT_FALSE(gone);
  EXPECT_FALSE(source_->window_icon(b.id));
  xvfb_->run("xprop", {"-root", "-remove", "_NET_ACTIVE_WINDOW"});
  EXPECT_EQ(source_->foreground_window()->title, "Window A");
}

TEST_F(X11Test, IdleTimeResetByInput) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto before = source_->idle_ms();
  ASSERT_TRUE(before) << before.error_text();
  EXPECT_GE(*before, 1000u);
  ASSERT_EQ(xvfb_->run("xdotool", {"mousemove", "20", "30"}).exit_code, 0);
  ASSERT_EQ(xvfb_->run("xdotool", {"mousemove", "40", "50"}).exit_code, 0);
  auto after = source_->idle_ms();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before);
  EXPECT_LT(*after, 1000u);
}

TEST_F(X11Test, ScreenshotOfTheFocusedWindow) {
  auto w = open_message("kestrumshot", "Screenshot of a window", "640x360+100+120");
  focus(w.id);
  auto rect = source_->foreground_rect();
  ASSERT_TRUE(rect);
  auto pixels = source_->grab_screen_area(*rect);
  ASSERT_TRUE(pixels) << pixels.error_text();
  EXPECT_EQ(pixels->width, 640);
  EXPECT_EQ(pixels->height, 360);
  auto jpeg = screenshot_jpeg(*pixels);
  ASSERT_TRUE(jpeg);
  auto info = test::read_jpeg_info(*jpeg);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->baseline && info->jfif);
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 360u);
  EXPECT_EQ(info->sampling, (std::vector<std::uint8_t>{0x11, 0x11, 0x11}));
  if (const char* out = std::getenv("KESTRUM_CAPTURE_SHOT_OUT")) std::ofstream(out, std::ios::binary) << *jpeg;

  // The whole screen is a 1600 x 900 grab; an area reaching past the screen is cut to it.
  auto full = source_->grab_screen_area(platform::ScreenRect{0, 0, 1600, 900});
  ASSERT_TRUE(full);
  auto full_jpeg = test::read_jpeg_info(*screenshot_jpeg(*full));
  EXPECT_EQ(full_jpeg->width, 1600u);
  EXPECT_EQ(full_jpeg->height, 900u);
  auto cut = source_->grab_screen_area(platform::ScreenRect{1500, 800, 40000, 40000});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width, 100);
  EXPECT_EQ(cut->height, 100);
  EXPECT_FALSE(source_->grab_screen_area(platform::ScreenRect{-500, 10, 100, 100}));
  EXPECT_FALSE(source_->grab_screen_area(platform::ScreenRect{0, 0, 0, 0}));
}

TEST_F(X11Test, TextReadFromAWindow) {
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine) << "the English data of the text engine is installed by scripts/install-deps";
  auto w = open_message("kestrumocr", "esc to interrupt", "520x140+200+200");
  focus(w.id);
  auto rect = source_->foreground_rect();
  ASSERT_TRUE(rect);
  auto pixels = source_->grab_screen_area(*rect);
  ASSERT_TRUE(pixels);
  auto text = engine->recognize(*pixels);
  ASSERT_TRUE(text) << text.error_text();
  EXPECT_NE(lower_full(*text).find("esc to interrupt"), std::string::npos) << *text;
  // Through the capture step on a thread with the capture thread's stack, as a terminal would be
  // judged.
  std::optional<std::string> stepped;
  auto worker = core::spawn_thread([&] {
    ScreenStepState state;
    auto q = core::make_screenshot_queue();
    ScreenStepInput in;
    in.now = platform::WallTime{1765944306, 0};
    in.ocr = true;
    stepped = screen_capture_step(state, in, *source_, [] { return platform::create_text_engine(); }, q);
  });
  ASSERT_TRUE(worker);
  ASSERT_TRUE(worker->join());
  ASSERT_TRUE(stepped);
  auto obs = screen_observation("gnome-terminal", std::nullopt, *stepped);
  ASSERT_TRUE(obs);
  EXPECT_TRUE(obs->active);
}

// One engine reading the same place three times, as the capture thread does 30 s apart: a window,
// the same window with one line edited (a second window over it), and the first one again when
// the second has gone. Each reading has the words shown then and none of those that went away.
TEST_F(X11Test, TextOfAnEditedLineIsReadAgain) {
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine) << "the English data of the text engine is installed by scripts/install-deps";
  const std::string lines[] = {"the harbour opens at seven", "boats wait by the pier", "nets dry in the wind",
                               "the ferry leaves at noon", "gulls circle the market", "rain comes in the evening"};
  auto text_of = [&](const std::string& changed) {
    std::string text;
    for (const auto& line : lines) text += (line == lines[3] ? changed : line) + "\n";
    return text;
  };
  const std::string geometry = "640x260+100+100";
  auto first = open_message("kestrumlines", text_of(lines[3]), geometry);
  focus(first.id);
  auto rect = source_->foreground_rect();
  ASSERT_TRUE(rect);
  // Read once the window has been drawn: two grabs alike.
  auto read = [&] {
    auto pixels = source_->grab_screen_area(*rect);
    for (int i = 0; i < 50 && pixels; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto again = source_->grab_screen_area(*rect);
      if (again && again->bgrx == pixels->bgrx) break;
      pixels = std::move(again);
    }
    EXPECT_TRUE(pixels);
    auto text = pixels ? engine->recognize(*pixels) : Result<std::string>(make_error("no pixels"));
    EXPECT_TRUE(text) << text.error_text();
    return text ? *text : std::string();
  };
  const std::string before = read();
  EXPECT_NE(before.find("ferry leaves at noon"), std::string::npos) << before;

  auto edited = open_message("kestrumedited", text_of("the night train is late"), geometry);
  focus(edited.id);
  const std::string after = read();
  EXPECT_NE(after.find("night train is late"), std::string::npos) << after;
  EXPECT_EQ(after.find("ferry"), std::string::npos) << after;
  for (const auto& line : {lines[0], lines[2], lines[5]}) EXPECT_NE(after.find(line), std::string::npos) << after;

  edited.program->terminate();
  edited.program->wait(std::chrono::seconds(5));
  focus(first.id);
  // Every line again and nothing of the edited window (a line read anew beside the edit may read
  // a glyph differently from the first reading, so the texts are not compared whole).
  const std::string again = read();
  for (const auto& line : lines) EXPECT_NE(again.find(line), std::string::npos) << again;
  EXPECT_EQ(again.find("train"), std::string::npos) << again;
}

TEST_F(X11Test, CaptureThreadRecordsTheWindowInFront) {
  auto w = open_message("kestrumthread", "working", "300x100+10+10", "fixed", "Thread test");
  focus(w.id);
  // The thread reads the process environment.
  kestrum::test::set_env("DISPLAY", xvfb_->display().c_str());
  kestrum::test::set_env("XDG_DATA_DIRS", home_.path() / "share");
  core::Config cfg = core::default_config();
  cfg.device_token = "tok";
  cfg.tracking = true;
  cfg.ocr = false;
  cfg.screenshots = false;
  auto [tab_tx, tab_rx] = core::make_channel<BrowserTab>();
  CaptureHandles h = test::fresh_capture_handles(cfg, std::move(tab_rx));
  auto stop = std::make_shared<platform::StopRequest>();
  auto running = h.running;
  auto segments = h.segments;
  auto session = h.session;
  std::atomic<int> collector_messages{0};
  auto thread = start_capture_thread(
      std::move(h), [&](core::Receiver<AiTick> ticks, core::Receiver<probes::AiSample>, core::AiSessionBuffer, core::TodayHandle,
                        probes::ChatProjects) -> Result<core::WorkerThread> {
        return core::spawn_thread([&collector_messages, ticks = std::move(ticks)]() mutable {
          while (ticks.recv()) ++collector_messages;
        });
      },
      stop);
  ASSERT_TRUE(thread);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  running->store(false);
  stop->request();  // wakes the waiting tick at once
  ASSERT_TRUE(thread->join());
  {
    std::lock_guard lock(segments->mutex);
    ASSERT_EQ(segments->items.size(), 1u);  // closed at exit
    EXPECT_EQ(segments->items[0].app_name, "Xmessage");
    EXPECT_EQ(segments->items[0].window_title, "Thread test");
  }
  std::lock_guard lock(session->mutex);
  EXPECT_EQ(session->state.current_app, "Xmessage");
  EXPECT_EQ(collector_messages.load(), 0);  // no 30th tick, no flush while tracking
}

TEST_F(X11Test, IconFromTheWindowProperty) {
  auto w = open_message("kestrumicon", "icon", "200x80+10+10", "fixed");
  focus(w.id);
  auto set_icon = [&](const std::string& values) {
    auto r = xvfb_->run("xprop", {"-id", std::to_string(w.id), "-f", "_NET_WM_ICON", "32c", "-set", "_NET_WM_ICON", values});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  // A 2 x 1 icon and a 3 x 2 icon: the larger one is taken.
  set_icon("2,1,4278190335,4278255360,3,2,4294901760,4294901760,4294901760,4278190080,4278190080,16777215");
  auto icon = source_->window_icon(w.id);
  ASSERT_TRUE(icon) << icon.error_text();
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->height, 2u);
  // ARGB 0xffff0000 is opaque red.
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0xff, 0x00, 0x00, 0xff}));
  auto url = icon_pixels_data_url(*icon);
  ASSERT_TRUE(url);
  // The capture thread's icon step stores it under the application's name.
  auto icons = core::make_app_icons();
  IconStepState state;
  icon_step(state, "Xmessage", *source_, env_, icons);
  ASSERT_EQ(icons->icons.count("Xmessage"), 1u);
  EXPECT_EQ(icons->icons["Xmessage"], *url);

  // Lists that claim more than they hold, or a huge size, give no icon and no large allocation.
  set_icon("64,64,1,2,3,4");
  EXPECT_FALSE(source_->window_icon(w.id));
  set_icon("100000,100000,1");
  EXPECT_FALSE(source_->window_icon(w.id));
  set_icon("4294967295,4294967295");
  EXPECT_FALSE(source_->window_icon(w.id));
  set_icon("1,1,4278190335,64,64,1");  // a good entry before a truncated one is still used
  auto first = source_->window_icon(w.id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1u);
}

TEST(X11Backend, NoDisplayIsAnError) {
  platform::FakeEnvironment env;
  auto none = platform::open_activity_source(env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error_text(), "no display");
  env.set_var("DISPLAY", ":65000");
  auto unreachable = platform::open_activity_source(env);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error_text(), "cannot connect to the display");
}

}  // namespace
}  // namespace kestrum::capture
