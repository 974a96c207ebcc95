// Saves settings over and over until killed. Usage: settings_save_loop FOLDER
#include <string>

#include "config/settings.h"
#include "fake_shell.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fake::FakeApp app;
  app.configuration_dir = argv[1];
  app.states().manage(std::make_shared<vesperia::settings::SettingsState>());
  for (unsigned i = 0;; ++i) {
    vesperia::settings::modify(app, [i](vesperia::settings::Settings& s) {
      s.minimize_to_tray = (i % 2) != 0;
      // A long value makes each write take long enough to be interrupted midway.
      s.push_to_talk_shortcut = std::string(64 * 1024 + i % 997, 'k');
    });
  }
}
