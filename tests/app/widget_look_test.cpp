// The widget as the screen shows it: the real program with the real web frontend under openbox, a
// window manager without a compositor, and with xcompmgr added. A desktop of one colour lies below
// every window and records the clicks it gets; the screen's pixels are read from the root window.
// Around the dot, the pill and the panel the desktop's own colour shows, never black, and no
// shadow is cut by the window's edge; a click beside what is drawn reaches the desktop.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixed_port_server.h"
#include "webdriver.h"

namespace kestrum::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::filesystem::path kUiAgent = KESTRUM_AGENT_UI_AUTOMATION_PATH;

struct Colour {
  int r = 0, g = 0, b = 0;
  bool near(const Colour& o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

std::ostream& operator<<(std::ostream& os, const Colour& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return os << text;
}

// The desktop: an override-redirect window over the whole screen in one colour, lowest in the
// stack, recording the button presses it receives, on a connection of its own. It also reads what
// the screen shows (the root window: the server's framebuffer, or the compositing manager's
// output) and whether a compositing manager runs.
class Backdrop {
 public:
  static constexpr Colour kColour{0x3a, 0x6e, 0xa5};

  explicit Backdrop(const std::string& display) {
    int screen_number = 0;
    conn_ = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(kColour.r << 16 | kColour.g << 8 | kColour.b), 1,
                                    XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // the server has it all
  }
  ~Backdrop() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

  bool ok() const { return screen_ != nullptr; }

  // The screen's pixels in the rectangle, rows top down.
  std::vector<Colour> grab(int x, int y, int width, int height) {
    std::vector<Colour> out;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (image == nullptr) return out;
    const std::uint8_t* data = xcb_get_image_data(image);
    const std::size_t stride = static_cast<std::size_t>(xcb_get_image_data_length(image)) / static_cast<std::size_t>(height);
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        const std::uint8_t* p = data + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col) * 4;
        out.push_back({p[2], p[1], p[0]});  // 32-bit BGRX
      }
    }
    free(image);
    return out;
  }

  // The presses the desktop received since the last call, as screen coordinates.
  std::vector<std::pair<int, int>> presses() {
    std::vector<std::pair<int, int>> out;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) {
        auto* press = reinterpret_cast<xcb_button_press_event_t*>(e);
        out.emplace_back(press->root_x, press->root_y);
      }
      free(e);
    }
    return out;
  }

  // Whether a compositing manager owns the screen's selection (as GTK asks).
  bool composited() {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 13, "_NET_WM_CM_S0"), nullptr);
    if (atom == nullptr) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom->atom), nullptr);
    const bool held = owner != nullptr && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
    return held;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
};

// Where the widget is on screen (xwininfo: its inside).
struct Place {
  int x = -1, y = -1, width = -1, height = -1;
};

int number_after(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(:\s+(-?\d+))"))) return -1;
  return std::stoi(m[1].str());
}

// A point of the widget's window (window coordinates) and what shows there: the desktop, or what
// the page draws.
struct Probe {
  int x, y;
  bool drawn;
};

// The points of each mode at the shell's sizes (on a 1600 x 900 screen the panel opens upward,
// 547 x 860: the panel 8..539 x 23..773, the pill 53..494 x 788..852). `edges` lie on the window's
// border or far from what is drawn: the desktop shows there with a compositor too (the shadows end
// before the edge). `margins` lie in the window's margin close beside the pieces, where only the
// window's shape keeps the desktop showing (with a compositor a shadow falls there).
struct ModeProbes {
  const char* mode;
  int width, height;
  std::vector<Probe> edges;
  std::vector<Probe> margins;
};

const ModeProbes kModes[] = {
    {"dot", 64, 64,
     {{0, 0, false}, {63, 0, false}, {0, 63, false}, {63, 63, false}, {32, 0, false}, {0, 32, false}, {63, 32, false},
      {32, 63, false}, {16, 32, true}},
     {{12, 12, false}, {50, 50, false}, {32, 8, false}, {32, 56, false}}},
    {"pill", 457, 80,
     {{0, 0, false}, {456, 0, false}, {0, 79, false}, {456, 79, false}, {228, 0, false}, {228, 79, false}, {0, 40, false},
      {456, 40, false}, {120, 40, true}, {20, 20, true}},
     {{4, 40, false}, {452, 40, false}, {228, 4, false}, {228, 76, false}, {11, 11, false}, {445, 68, false}}},
    {"panel", 547, 860,
     {{0, 0, false}, {546, 0, false}, {0, 859, false}, {546, 859, false}, {273, 0, false}, {0, 400, false},
      {546, 400, false}, {273, 859, false}, {20, 820, false}, {526, 820, false}, {273, 400, true}, {273, 820, true},
      {273, 848, true}},
     {{4, 400, false}, {542, 400, false}, {100, 780, false}, {450, 780, false}, {10, 25, false}, {49, 820, false},
      {273, 777, true}}},
};

class WidgetLook : public DisplayFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!DriverSession::driver_path()) GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/install-deps installs it)";
    if (!find_on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps installs it)";
    if (GetParam() && !find_on_path("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed (scripts/install-deps installs it)";
    if (!xvfb_->start_window_manager()) {
      if (!HasFatalFailure()) GTEST_SKIP() << Xvfb::kNoWindowManager;
      return;
    }
    backdrop_ = std::make_unique<Backdrop>(xvfb_->display());
    ASSERT_TRUE(backdrop_->ok()) << "no connection to " << xvfb_->display();
    if (GetParam()) start_compositor();
    server_ = serve_paired_desktop(home_, "look");
  }

  void start_compositor() {
    compositor_ = xvfb_->spawn("xcompmgr", {});
    ASSERT_TRUE(wait_for([&] { return backdrop_->composited(); }, 20s)) << "xcompmgr did not take the screen";
  }

  void stop_compositor() {
    compositor_->terminate();
    (void)compositor_->wait(10s);
    compositor_.reset();
    ASSERT_TRUE(wait_for([&] { return !backdrop_->composited(); }, 20s));
  }

  Place place(const std::string& id) {
    const std::string info = xwininfo(id);
    return {number_after(info, "Absolute upper-left X"), number_after(info, "Absolute upper-left Y"),
            number_after(info, "Width"), number_after(info, "Height")};
  }

  // The widget's window once the program's page shows the dot (a paired device starts with it);
  // empty, with a failure, when it does not come.
  std::string started(DriverSession& ds) {
    if (ds.session().empty()) {
      ADD_FAILURE() << ds.error();
      return "";
    }
    if (!ds.wd().wait_for(ds.session(), "const v = document.querySelector('[data-view=mini]');"
                                        "return v !== null && v.dataset.mode === 'dot';")) {
      ADD_FAILURE() << "the widget's page shows no dot";
      return "";
    }
    auto ids = windows_named("Kestrum widget");
    if (ids.size() != 1) {
      ADD_FAILURE() << ids.size() << " widget windows";
      return "";
    }
    return ids[0];
  }

  // Asks the shell for the mode through the page's bridge and waits until the page shows it in a
  // window of its size; answers where the window is.
  Place show_mode(WebDriver& wd, const std::string& s, const std::string& widget, const ModeProbes& m) {
    json answer = wd.async_script(s, "const done = arguments[arguments.length - 1];"
                                     "window.__KESTRUM_IPC__.invoke('set_widget_mode', {mode: '" +
                                         std::string(m.mode) + "'}).then(done, (e) => done('error: ' + e.message));");
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().find("error") == std::string::npos) << answer;
    EXPECT_TRUE(wd.wait_for(s, "const v = document.querySelector('[data-view=mini]');"
                               "return v !== null && v.dataset.mode === '" + std::string(m.mode) + "';"))
        << m.mode;
    // As if the pointer rested on it: the pill stays (10 s after the pointer left it becomes the dot).
    (void)wd.script(s, "document.querySelector('[data-view=mini]')"
                       ".dispatchEvent(new PointerEvent('pointerover', {bubbles: true})); return null;");
    Place p;
    EXPECT_TRUE(wait_for([&] { return p = place(widget), p.width == m.width && p.height == m.height; }, 10s))
        << m.mode << ": " << p.width << "x" << p.height;
    return p;
  }

  // Waits (bounded: the page paints after the window has its size) until every probe shows what
  // it should; answers the probes that still do not, with the colours seen.
  std::vector<std::string> look(const Place& at, const ModeProbes& m, bool margins) {
    std::vector<Probe> probes = m.edges;
    if (margins) probes.insert(probes.end(), m.margins.begin(), m.margins.end());
    std::vector<std::string> wrong;
    (void)wait_for(
        [&] {
          wrong.clear();
          const std::vector<Colour> pixels = backdrop_->grab(at.x, at.y, at.width, at.height);
          if (pixels.size() != static_cast<std::size_t>(at.width) * at.height) {
            wrong.push_back("the screen could not be read");
            return false;
          }
          for (const Probe& p : probes) {
            const Colour c = pixels[static_cast<std::size_t>(p.y) * at.width + p.x];
            const bool desktop = c.near(Backdrop::kColour, 3), black = c.near(Colour{0, 0, 0}, 3);
            // Black is what shows of a window that draws nothing there (an unpainted or clear one).
            if (p.drawn ? desktop || black : !desktop) {
              std::ostringstream why;
              why << m.mode << " at " << p.x << "," << p.y << ": " << c
                  << (!p.drawn ? " (not the desktop)" : desktop ? " (the desktop, not the widget)" : " (black: not drawn)");
              wrong.push_back(why.str());
            }
          }
          return wrong.empty();
        },
        10s);
    save(m.mode, at);
    return wrong;
  }

  // With KESTRUM_LOOK_SHOTS set to a folder, the widget and 24 pixels of desktop around it go there
  // as a PPM picture per state, for a person to look at (once the page has had time to paint all).
  void save(const std::string& mode, const Place& at) {
    const char* dir = std::getenv("KESTRUM_LOOK_SHOTS");
    if (dir == nullptr || *dir == '\0') return;
    std::this_thread::sleep_for(1500ms);
    const int x = std::max(0, at.x - 24), y = std::max(0, at.y - 24);
    const int w = std::min(xvfb_->width() - x, at.width + 48), h = std::min(xvfb_->height() - y, at.height + 48);
    const std::vector<Colour> pixels = backdrop_->grab(x, y, w, h);
    std::ofstream out(std::filesystem::path(dir) / (shot_name_ + "-" + mode + ".ppm"), std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (const Colour& c : pixels) out << static_cast<char>(c.r) << static_cast<char>(c.g) << static_cast<char>(c.b);
  }

  void set_theme(WebDriver& wd, const std::string& s, const std::string& theme) {
    EXPECT_EQ(wd.script(s, "localStorage.setItem('kestrum-theme', arguments[0]);"
                           "window.dispatchEvent(new StorageEvent('storage', {key: 'kestrum-theme', newValue: arguments[0],"
                           "  storageArea: localStorage}));"
                           "return document.documentElement.getAttribute('data-theme');",
                        json::array({theme})),
              theme);
  }

  bool page_is_flat(WebDriver& wd, const std::string& s, bool flat) {
    return wd.wait_for(s, std::string("const v = document.querySelector('[data-view=mini]');"
                                      "return v !== null && v.classList.contains('flat') === ") +
                              (flat ? "true;" : "false;"));
  }

  // A click at the widget's point (x, y) as a user makes it.
  void click(const Place& at, int x, int y) {
    xvfb_->run("xdotool", {"mousemove", std::to_string(at.x + x), std::to_string(at.y + y), "click", "1"});
  }

  std::unique_ptr<Backdrop> backdrop_;
  std::unique_ptr<RunningProgram> compositor_;
  std::unique_ptr<FakeServer> server_;
  std::string shot_name_;
};

// Dot, pill and panel in both themes: the desktop shows around each (the window's shape without a
// compositor, its transparency with one), and shadows end before the window's edge.
TEST_P(WidgetLook, TheDesktopShowsAroundTheDotThePillAndThePanel) {
  const bool composited = GetParam();
  DriverSession ds(kUiAgent, env());
  const std::string widget = started(ds);
  ASSERT_FALSE(widget.empty());
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  // Without a compositor the page draws nothing translucent; with one, today's look.
  EXPECT_TRUE(page_is_flat(wd, s, !composited));
  for (const char* theme : {"light", "dark"}) {
    set_theme(wd, s, theme);
    for (const ModeProbes& m : kModes) {
      shot_name_ = std::string(composited ? "composited" : "openbox") + "-" + theme;
      const Place at = show_mode(wd, s, widget, m);
      // With a compositor the margins beside the pieces carry their shadows.
      EXPECT_EQ(look(at, m, !composited), std::vector<std::string>{}) << theme;
    }
  }
}

// The pointer reaches the widget only where it is drawn: a click 4 px beside the pill's edge, or in
// the dot's corner, reaches the desktop below; a click on the pill reaches the widget.
TEST_P(WidgetLook, ClicksBesideWhatIsDrawnReachTheWindowBelow) {
  DriverSession ds(kUiAgent, env());
  const std::string widget = started(ds);
  ASSERT_FALSE(widget.empty());
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  (void)backdrop_->presses();
  auto reaches_desktop = [&](const Place& at, int x, int y) {
    click(at, x, y);
    std::vector<std::pair<int, int>> got;
    (void)wait_for([&] { return !(got = backdrop_->presses()).empty(); }, 3s);
    return got == std::vector<std::pair<int, int>>{{at.x + x, at.y + y}};
  };

  const Place dot = show_mode(wd, s, widget, kModes[0]);
  EXPECT_TRUE(reaches_desktop(dot, 4, 4)) << "the dot's corner";
  const Place panel = show_mode(wd, s, widget, kModes[2]);
  EXPECT_TRUE(reaches_desktop(panel, 100, 780)) << "between the panel and the pill";
  EXPECT_TRUE(reaches_desktop(panel, 49, 820)) << "4 px left of the pill below the panel";
  const Place pill = show_mode(wd, s, widget, kModes[1]);
  EXPECT_TRUE(reaches_desktop(pill, 4, 40)) << "4 px left of the pill";
  EXPECT_TRUE(reaches_desktop(pill, 452, 40)) << "4 px right of the pill";
  EXPECT_TRUE(reaches_desktop(pill, 228, 4)) << "4 px above the pill";
  EXPECT_TRUE(reaches_desktop(pill, 10, 10)) << "beside the pill's rounded end";
  // On the pill's mark: the widget takes the click (back to the dot), the desktop hears nothing.
  click(pill, 39, 40);
  EXPECT_TRUE(wd.wait_for(s, "return document.querySelector('[data-view=mini]').dataset.mode === 'dot';"));
  EXPECT_TRUE(backdrop_->presses().empty());
}

// A compositing manager that starts or stops while the widget shows: the page and the window's
// shape follow it.
TEST_P(WidgetLook, TheWidgetFollowsACompositorThatComesAndGoes) {
  bool composited = GetParam();
  DriverSession ds(kUiAgent, env());
  const std::string widget = started(ds);
  ASSERT_FALSE(widget.empty());
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  const Place at = show_mode(wd, s, widget, kModes[1]);
  for (int change = 0; change < 2; ++change) {
    shot_name_ = "change-" + std::to_string(change);
    if (composited) {
      stop_compositor();
    } else {
      start_compositor();
    }
    composited = !composited;
    EXPECT_TRUE(page_is_flat(wd, s, !composited)) << (composited ? "composited" : "not composited");
    EXPECT_EQ(look(at, kModes[1], !composited), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Openbox, WidgetLook, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithXcompmgr" : "WithoutCompositor";
                         });

}  // namespace
}  // namespace kestrum::test
