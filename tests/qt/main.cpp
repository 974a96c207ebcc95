// One QApplication for every test, on the offscreen platform unless the run names another;
// `--scale=N` runs them at a device pixel ratio of N.
#include <gtest/gtest.h>

#include <QApplication>

#include <string>
#include <string_view>

#include "scale.h"
#include "shell/linux/main_thread.h"

namespace qt_tests {
double expected_scale = 1;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--scale=")) {
      qputenv("QT_SCALE_FACTOR", QByteArray(arg.substr(8).data()));
      qt_tests::expected_scale = std::stod(std::string(arg.substr(8)));
    }
  }
  QApplication app(argc, argv);
  shell::gtk::mark_main_thread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
