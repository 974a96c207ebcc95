/*
 * Joins the user's, the application's and the test run's Chromium switches into one string and
 * puts it in the environment.
 */
#include "qt_engine_args.h"

#include <QByteArray>
#include <QtGlobal>
#include <sstream>

namespace shell::qt {
namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

// Splits on whitespace alone, so runs shrink to one space and quotes mean nothing: "--a   --b"
// after "--c" gives "--c --a --b".
void append(std::string& switches, std::string_view words) {
  std::istringstream split{std::string(words)};
  for (std::string word; split >> word;) {
    if (!switches.empty()) switches += ' ';
    switches += word;
  }
}

}  // namespace

std::string engine_switches(std::string_view user_flags, std::string_view browser_args,
                            bool fake_capture_devices) {
  std::string switches;
  append(switches, user_flags);
  append(switches, browser_args);
  // Only the devices: whether a page gets them stays the application's answer to its request.
  if (fake_capture_devices) append(switches, "--use-fake-device-for-media-stream");
  return switches;
}

void add_engine_switches(std::string_view browser_args, bool fake_capture_devices) {
  const auto user = qgetenv(kFlagsVariable).toStdString();
  const auto switches = engine_switches(user, browser_args, fake_capture_devices);
  // With nothing to add an unset variable stays unset, since both strings are empty.
  if (switches != user) qputenv(kFlagsVariable, QByteArray::fromStdString(switches));
}

}  // namespace shell::qt
