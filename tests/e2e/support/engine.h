// The web engine the app under test was built with, and what the harness does differently for
// each: the environment its processes need in a session, and how to find its page processes.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "process.h"

namespace e2e {

enum class Engine { webkit_gtk, qt_webengine };

// The engine of the build this harness belongs to.
constexpr Engine engine() {
#if defined(VESPERIA_SHELL_QT)
  return Engine::qt_webengine;
#else
  return Engine::webkit_gtk;
#endif
}

constexpr std::string_view engine_name(Engine which = engine()) {
  return which == Engine::qt_webengine ? "Qt WebEngine" : "WebKitGTK";
}

struct EngineSessionFacts {
  bool wayland = false;
  bool accessibility = false;  // the session runs an accessibility bus
  bool as_root = false;        // the harness runs as root
};

// What the engine's processes need in a session beyond what every program there gets (GTK's
// backend, the accessibility bus): Qt's platform and accessibility bridge, and, as root, the page
// processes' sandbox switched off (Chromium's refuses to run as root).
Environment engine_session_environment(Engine which, const EngineSessionFacts& facts);

// The session's variables the engine's processes must not get. Qt 6.4's accessibility bridge,
// handed AT_SPI_BUS_ADDRESS, connects to that bus before it listens for being switched on and
// stays off; without it, the bridge asks the session bus's org.a11y.Bus for the same bus, as on
// a desktop.
std::vector<std::string_view> engine_session_variables_unset(Engine which);

// The variables a program must be started with to draw at `scale` device pixels per pixel.
Environment scale_environment(int scale, Engine which = engine());

// The engine's page processes (WebKitWebProcess; QtWebEngineProcess --type=renderer) that
// `app` started, directly or through a helper of the engine's, and that still run, oldest first.
std::vector<pid_t> engine_processes(pid_t app, Engine which = engine());

}  // namespace e2e
