// The Chromium engine's floor: a plain Qt WebEngine window loading one page, nothing else. Prints
// "shown N" when the window is shown and "ready N" when a page has loaded, in milliseconds
// since the process started.
// Usage: bare_qtwebengine URL
//        bare_qtwebengine --start-screen FILE URL: opens the start screen page FILE first, told to
//        go on to URL, as the app's start screen is (the page decides when).
#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <string>

#include "launch_clock.h"

namespace {

// The start screen goes on to the address in __VESPERIA_START__; a URL has no quote to escape.
// It probes the site from its file: page first, which Qt WebEngine refuses unless let.
void tell_start_screen(QWebEnginePage& page, const char* url) {
  page.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  QWebEngineScript script;
  script.setSourceCode(
      QString::fromStdString("window.__VESPERIA_START__ = \"" + std::string(url) + "\";"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page.scripts().insert(script);
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_screen = argc == 4 && std::strcmp(argv[1], "--start-screen") == 0;
  if (argc != 2 && !start_screen) return 2;
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1280, 800);
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool) {
    std::printf("ready %lld\n", bench::ms_since_launch());
    std::fflush(stdout);
  });
  view.show();
  std::printf("shown %lld\n", bench::ms_since_launch());
  std::fflush(stdout);
  if (start_screen) {
    tell_start_screen(*view.page(), argv[3]);
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
  } else {
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
  }
  return app.exec();
}
