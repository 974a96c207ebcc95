// What a screen reader and a keyboard user get from the real app: its accessibility tree read over
// the accessibility bus (AT-SPI, as Orca reads it), the caption buttons pressed through it, the
// keyboard's way through the title bar, and the tray menu as a tray host hands it on.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::WindowId;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

std::string take_string(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

std::string name_of(AtspiAccessible* node) {
  return take_string(atspi_accessible_get_name(node, nullptr));
}

AtspiRole role_of(AtspiAccessible* node) {
  return atspi_accessible_get_role(node, nullptr);
}

std::string role_name(AtspiAccessible* node) {
  return take_string(atspi_accessible_get_role_name(node, nullptr));
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  std::unique_ptr<AtspiStateSet, Unref> set(atspi_accessible_get_state_set(node));
  return set && atspi_state_set_contains(set.get(), state);
}

std::string text_of(AtspiAccessible* node) {
  std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(node));
  return text ? take_string(atspi_text_get_text(text.get(), 0, -1, nullptr)) : "";
}

// A push button's only action, as a screen reader invokes it.
bool press(AtspiAccessible* node) {
  std::unique_ptr<AtspiAction, Unref> action(atspi_accessible_get_action_iface(node));
  return action && atspi_action_get_n_actions(action.get(), nullptr) == 1 &&
         atspi_action_do_action(action.get(), 0, nullptr);
}

// The accessibility bus of one session, for this test process.
class Bus {
 public:
  explicit Bus(const std::string& address) {
    g_setenv("AT_SPI_BUS_ADDRESS", address.c_str(), TRUE);
    atspi_init();
  }
  ~Bus() { atspi_exit(); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Every node of the program's tree (the engine's pages included), breadth first, fresh from
  // the bus, until `visit` returns true; at most `limit` nodes.
  Node find(pid_t pid, const std::function<bool(AtspiAccessible*)>& visit,
            std::size_t limit = 4000) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    Node desktop(atspi_get_desktop(0));
    atspi_accessible_clear_cache(desktop.get());
    std::deque<Node> queue;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
      Node app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app) continue;
      if (atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(pid)) {
        queue.push_back(std::move(app));
      }
    }
    for (std::size_t seen = 0; !queue.empty() && seen < limit; ++seen) {
      Node node = std::move(queue.front());
      queue.pop_front();
      if (visit(node.get())) return node;
      const int children = atspi_accessible_get_child_count(node.get(), nullptr);
      for (int i = 0; i < children && i < 500; ++i) {
        if (Node child{atspi_accessible_get_child_at_index(node.get(), i, nullptr)}) {
          queue.push_back(std::move(child));
        }
      }
    }
    return nullptr;
  }

  Node wait_for(pid_t pid, const std::function<bool(AtspiAccessible*)>& match,
                std::chrono::milliseconds timeout = e2e::kStartTimeout) {
    Node found;
    e2e::wait_until([&] { return (found = find(pid, match)) != nullptr; }, timeout, 200ms);
    return found;
  }

  Node button(pid_t pid, const std::string& name,
              std::chrono::milliseconds timeout = e2e::kStartTimeout) {
    return wait_for(
        pid,
        [&](AtspiAccessible* node) {
          return role_of(node) == ATSPI_ROLE_PUSH_BUTTON && name_of(node) == name;
        },
        timeout);
  }

  // Waits for the keyboard focus to reach the button named `name` and leave every other caption
  // button; `name` then, else the names of the buttons marked focused. A key's way to the focus
  // runs through the engine's processes, and a page keeps its last focused button marked for a
  // while after the focus left it, so the first focused button found may be the one the key is
  // taking the focus from.
  std::string focus_on(pid_t pid, const std::string& name) {
    const auto settled = [&] {
      const auto names = focused_buttons(pid);
      return std::ranges::find(names, name) != names.end() &&
             std::ranges::all_of(names, [&](const std::string& focused) {
               return focused == name || !is_caption_button(focused);
             });
    };
    if (e2e::wait_until(settled, 5s, 100ms)) return name;
    std::string names;
    for (const auto& focused : focused_buttons(pid)) names += "\"" + focused + "\" ";
    return names;
  }

  // The push buttons marked focused, in the tree's order.
  std::vector<std::string> focused_buttons(pid_t pid) {
    std::vector<std::string> names;
    find(pid, [&](AtspiAccessible* node) {
      if (role_of(node) == ATSPI_ROLE_PUSH_BUTTON && has_state(node, ATSPI_STATE_FOCUSED)) {
        names.push_back(name_of(node));
      }
      return false;
    });
    return names;
  }

  // The app's own buttons, whose focus the bus always has fresh.
  static bool is_caption_button(const std::string& name) {
    return name == "Minimizar" || name == "Maximizar" || name == "Restaurar" || name == "Cerrar";
  }

  // Names and roles of the program's tree, for a failure's message.
  std::string outline(pid_t pid) {
    std::ostringstream out;
    find(
        pid,
        [&](AtspiAccessible* node) {
          out << role_name(node) << " \"" << name_of(node) << "\"\n";
          return false;
        },
        400);
    return out.str();
  }
};

class AccessibilityTest : public AppFixture {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = AppFixture::session_options();
    options.accessibility = true;
    return options;
  }

  void SetUp() override {
    // libatspi reads the bus once per process and cannot start again after atspi_exit: each
    // test needs a process of its own, as ctest gives it.
    static bool bus_used = false;
    if (std::exchange(bus_used, true)) GTEST_SKIP() << "one accessibility test per process";
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    bus_.emplace(session().accessibility_address());
  }
  void TearDown() override { bus_.reset(); }

  void write_settings(const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << text;
  }

  WindowId shown(e2e::Process& app) {
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    if (!window) throw std::runtime_error("no window: " + app.stderr_text());
    return *window;
  }

  bool maximized(WindowId window) {
    return display().net_wm_state(window).contains("_NET_WM_STATE_MAXIMIZED_VERT");
  }

  Bus& bus() { return *bus_; }

  std::optional<Bus> bus_;
};

TEST_F(AccessibilityTest, CaptionButtonsArePushButtonsThatActThroughTheBus) {
  write_settings(R"({"minimizeToTray": false})");
  auto app = launch();
  const auto window = shown(app);
  const pid_t pid = app.pid();

  // The three buttons, where they are painted: the 46 × 36 cells at the window's top right.
  const auto at = display().geometry(window);
  ASSERT_TRUE(at);
  const char* names[] = {"Minimizar", "Maximizar", "Cerrar"};
  for (int i = 0; i < 3; ++i) {
    const auto button = bus().button(pid, names[i]);
    ASSERT_TRUE(button) << names[i] << "\n" << bus().outline(pid);
    std::unique_ptr<AtspiComponent, Unref> component(
        atspi_accessible_get_component_iface(button.get()));
    ASSERT_TRUE(component);
    std::unique_ptr<AtspiRect, decltype(&g_free)> extents(
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr), &g_free);
    ASSERT_TRUE(extents);
    EXPECT_EQ(extents->x, at->x + at->width - (3 - i) * 46) << names[i];
    EXPECT_EQ(extents->y, at->y) << names[i];
    EXPECT_EQ(extents->width, 46) << names[i];
    EXPECT_EQ(extents->height, 36) << names[i];
    EXPECT_TRUE(has_state(button.get(), ATSPI_STATE_SHOWING)) << names[i];
  }

  // "Maximizar" maximises, and is then "Restaurar", which restores.
  ASSERT_TRUE(press(bus().button(pid, "Maximizar").get()));
  EXPECT_TRUE(e2e::wait_until([&] { return maximized(window); }, 10s));
  const auto restore = bus().button(pid, "Restaurar", 10s);
  ASSERT_TRUE(restore) << bus().outline(pid);
  EXPECT_FALSE(bus().button(pid, "Maximizar", 1s));
  ASSERT_TRUE(press(restore.get()));
  EXPECT_TRUE(e2e::wait_until([&] { return !maximized(window); }, 10s));
  EXPECT_TRUE(bus().button(pid, "Maximizar", 10s));

  // "Minimizar" minimises through the window's own path: with minimise-to-tray off, to the
  // taskbar.
  ASSERT_TRUE(press(bus().button(pid, "Minimizar").get()));
  EXPECT_TRUE(e2e::wait_until(
      [&] { return display().net_wm_state(window).contains("_NET_WM_STATE_HIDDEN"); }, 10s));
  EXPECT_TRUE(app.running());
}

TEST_F(AccessibilityTest, CloseThroughTheBusFollowsCloseToTray) {
  // No tray on this desktop: closing to the tray is not possible, so the app ends as a click
  // on the close button would end it.
  write_settings(R"({"closeToTray": false})");
  auto app = launch();
  shown(app);
  const auto close = bus().button(app.pid(), "Cerrar");
  ASSERT_TRUE(close) << bus().outline(app.pid());
  ASSERT_TRUE(press(close.get()));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// A Wayland desktop (headless Weston), whose compositor never tells a window it is minimised.
class WaylandAccessibilityTest : public AccessibilityTest {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = AccessibilityTest::session_options();
    options.display_server = e2e::DisplayServer::wayland;
    return options;
  }

  // Whether the main window is shown, as assistive technology sees it.
  bool window_shown(pid_t pid) {
    return bus().find(pid, [](AtspiAccessible* node) {
      return role_of(node) == ATSPI_ROLE_FRAME && name_of(node) == "VESPERIA" &&
             has_state(node, ATSPI_STATE_VISIBLE);
    }) != nullptr;
  }

  // Whether the screen shows anything but the desktop below its panel.
  bool screen_shows_a_window() {
    constexpr int kPanelHeight = 32;
    const auto shot = e2e::wayland_screenshot(session());
    if (!shot) return false;
    for (int y = kPanelHeight; y < shot->height; y += 4) {
      for (int x = 0; x < shot->width; x += 4) {
        if (shot->at(x, y) != e2e::kWaylandBackground) return true;
      }
    }
    return false;
  }
};

TEST_F(WaylandAccessibilityTest, MinimiseGoesToTheTrayAndTheTrayIconBringsTheWindowBack) {
  write_settings(R"({"minimizeToTray": true})");
  const auto registrations = session().folder() / "tray";
  const auto tray = start_tray_watcher(registrations);
  auto app = launch();
  const pid_t pid = app.pid();
  ASSERT_TRUE(bus().button(pid, "Minimizar")) << bus().outline(pid);
  ASSERT_TRUE(e2e::wait_until([&] { return window_shown(pid); }, 10s)) << bus().outline(pid);
  ASSERT_TRUE(e2e::wait_until([&] { return screen_shows_a_window(); }, 20s));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(press(bus().button(pid, "Minimizar").get()));
    ASSERT_TRUE(e2e::wait_until([&] { return !window_shown(pid); }, 10s)) << bus().outline(pid);
    EXPECT_TRUE(e2e::wait_until([&] { return !screen_shows_a_window(); }, 10s));
    ASSERT_EQ(sni({"activate", tray_item(registrations)}), 0);
    EXPECT_TRUE(e2e::wait_until([&] { return window_shown(pid); }, 10s)) << bus().outline(pid);
    EXPECT_TRUE(e2e::wait_until([&] { return screen_shows_a_window(); }, 20s));
  }
}

TEST_F(AccessibilityTest, TheKeyboardReachesEveryTitleBarButtonAndGoesBackToTheSite) {
  write_settings(R"({"minimizeToTray": false})");
  auto app = launch();
  const auto window = shown(app);
  const pid_t pid = app.pid();
  ASSERT_TRUE(site_was_asked("/"));
  // The title bar page is up once its buttons are on the bus.
  ASSERT_TRUE(bus().button(pid, "Ayuda")) << bus().outline(pid);
  ASSERT_TRUE(bus().button(pid, "Tus Varev: 1840")) << bus().outline(pid);

  // F6 puts the keyboard on the title bar's first button; Tab walks on to "Ayuda"; Enter opens
  // the help page.
  ASSERT_TRUE(display().key(XK_F6));
  EXPECT_EQ(bus().focus_on(pid, "Tus Varev: 1840"), "Tus Varev: 1840");
  ASSERT_TRUE(display().key(XK_Tab));
  EXPECT_EQ(bus().focus_on(pid, "Tu VESPERIA+"), "Tu VESPERIA+");
  ASSERT_TRUE(display().key(XK_Tab));
  ASSERT_EQ(bus().focus_on(pid, "Ayuda"), "Ayuda");
  ASSERT_TRUE(display().key(XK_Return));
  EXPECT_TRUE(site_was_asked("/ayuda"));

  // From the site, F6 again, to "Atrás" now that the site has a page to go back to; Shift+Tab
  // from there goes round to the caption buttons, which show a ring in the title bar's focus
  // colour.
  ASSERT_TRUE(bus().wait_for(pid, [](AtspiAccessible* node) {
    return name_of(node) == "Atrás" && has_state(node, ATSPI_STATE_ENABLED);
  }));
  ASSERT_TRUE(display().key(XK_F6));
  EXPECT_EQ(bus().focus_on(pid, "Atrás"), "Atrás");
  ASSERT_TRUE(display().key(XK_Tab, e2e::Modifier::shift));
  EXPECT_EQ(bus().focus_on(pid, "Cerrar"), "Cerrar");
  constexpr std::uint32_t kRing = 0x48D7FF;
  const int close_left = 1280 - 46;
  EXPECT_EQ(wait_pixel(window, close_left + 2, 18, kRing), kRing);
  ASSERT_TRUE(display().key(XK_Tab, e2e::Modifier::shift));
  EXPECT_EQ(bus().focus_on(pid, "Maximizar"), "Maximizar");
  EXPECT_EQ(wait_pixel(window, close_left + 2, 18, 0x140B1E), 0x140B1Eu);

  // Space presses it.
  ASSERT_TRUE(display().key(XK_space));
  EXPECT_TRUE(e2e::wait_until([&] { return maximized(window); }, 10s));
  EXPECT_EQ(bus().focus_on(pid, "Restaurar"), "Restaurar");

  // Tab past "Cerrar" comes back to the page's first button.
  ASSERT_TRUE(display().key(XK_Tab));
  EXPECT_EQ(bus().focus_on(pid, "Cerrar"), "Cerrar");
  ASSERT_TRUE(display().key(XK_Tab));
  EXPECT_EQ(bus().focus_on(pid, "Atrás"), "Atrás");

  // Escape leaves the caption buttons for the site: the ring goes, no caption button is focused,
  // and F6 comes back to the title bar's first button. (The engine keeps its page's last
  // focused button marked focused on the bus while another view has the keyboard, so the
  // page's own Escape is checked in the page tests.)
  ASSERT_TRUE(display().key(XK_Tab, e2e::Modifier::shift));
  EXPECT_EQ(bus().focus_on(pid, "Cerrar"), "Cerrar");
  ASSERT_TRUE(display().key(XK_Escape));
  const auto caption_focused = [&] {
    return std::ranges::any_of(bus().focused_buttons(pid), &Bus::is_caption_button);
  };
  EXPECT_TRUE(e2e::wait_until([&] { return !caption_focused(); }, 10s));
  const int wide_close = display().geometry(window)->width - 46;
  EXPECT_NE(wait_pixel(window, wide_close + 2, 18, 0x140B1E), kRing);
  ASSERT_TRUE(display().key(XK_F6));
  EXPECT_EQ(bus().focus_on(pid, "Atrás"), "Atrás");
}

TEST_F(AccessibilityTest, TitleBarNamesFollowTheUsersState) {
  auto app = launch();
  shown(app);
  const pid_t pid = app.pid();
  ASSERT_TRUE(site_was_asked("/"));
  ASSERT_EQ(e2e::http_post_json(session().site_url() + "/__dev/viewer",
                                R"({"lunas": 1234567, "plus": true, "unread": 5})")
                .status,
            200);
  for (const char* name : {"Atrás", "Adelante", "Tus Varev: 1.234.567", "Tu VESPERIA+", "Ayuda",
                           "Notificaciones (5 sin leer)"}) {
    EXPECT_TRUE(bus().button(pid, name)) << name << "\n" << bus().outline(pid);
  }
  ASSERT_EQ(
      e2e::http_post_json(session().site_url() + "/__dev/viewer", R"({"plus": false, "unread": 0})")
          .status,
      200);
  for (const char* name : {"Hazte VESPERIA+", "Notificaciones"}) {
    EXPECT_TRUE(bus().button(pid, name)) << name << "\n" << bus().outline(pid);
  }
}

TEST_F(AccessibilityTest, TheStartScreenAnnouncesItsStatusAndTheOfflinePanel) {
  // The probe gets no answer: the screen says it is connecting, and after the probe's 8 s
  // time-out shows the offline panel.
  answer({{"path", "/favicon.ico"}, {"hang", true}});
  auto app = launch();
  shown(app);
  const pid_t pid = app.pid();
  // Qt WebEngine 6.4 gives Qt's bridge the page's status role as one the bridge does not
  // translate: there the words are read as a label inside an unnamed object, not as a status bar.
  const auto status = bus().wait_for(pid, [](AtspiAccessible* node) {
    if (e2e::engine() == e2e::Engine::qt_webengine) {
      return role_of(node) == ATSPI_ROLE_LABEL && name_of(node) == "Conectando…";
    }
    return role_of(node) == ATSPI_ROLE_STATUS_BAR && text_of(node) == "Conectando…";
  });
  EXPECT_TRUE(status) << bus().outline(pid);

  const auto panel = bus().wait_for(pid, [](AtspiAccessible* node) {
    return name_of(node) == "Sin conexión" && role_of(node) != ATSPI_ROLE_HEADING;
  });
  EXPECT_TRUE(panel) << bus().outline(pid);
  EXPECT_TRUE(bus().button(pid, "Reintentar")) << bus().outline(pid);
}

TEST_F(AccessibilityTest, TheTrayMenuGivesItsLabelsKindsAndCheckMarks) {
  const auto registrations = session().folder() / "registrations";
  auto watcher = start_tray_watcher(registrations);
  auto app = launch();
  shown(app);
  std::string item;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        std::istringstream lines(e2e::read_file(registrations));
        for (std::string line; std::getline(lines, line);) {
          if (line != "ready" && !line.empty()) item = line;
        }
        return !item.empty();
      },
      20s));
  auto helper = e2e::Process::start(session(), {SNI_HELPER, "kinds", item});
  ASSERT_TRUE(helper);
  ASSERT_EQ(helper->wait_exit(20s), 0) << helper->stderr_text();
  // label, type, toggle type, toggle state; a plain item has neither toggle.
  EXPECT_EQ(helper->stdout_text(),
            "Abrir VESPERIA\tstandard\t\t-1\n"
            "Ocultar ventana\tstandard\t\t-1\n"
            "\tseparator\t\t-1\n"
            "Iniciar con el sistema\tstandard\tcheckmark\t0\n"
            "Notificaciones de escritorio\tstandard\tcheckmark\t1\n"
            "Al cerrar, seguir en la bandeja\tstandard\tcheckmark\t1\n"
            "Al minimizar, ocultar en la bandeja\tstandard\tcheckmark\t0\n"
            "Pulsar para hablar (F8) \u00B7 beta\tstandard\tcheckmark\t0\n"
            "\tseparator\t\t-1\n"
            "Probar una notificación\tstandard\t\t-1\n"
            "Recargar\tstandard\t\t-1\n"
            "Buscar actualizaciones\tstandard\t\t-1\n"
            "\tseparator\t\t-1\n"
            "Salir de VESPERIA\tstandard\t\t-1\n");
}

}  // namespace
