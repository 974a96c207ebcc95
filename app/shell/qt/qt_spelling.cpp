/*
 * Finds the dictionaries and turns on spell checking for a profile. The folder comes from the
 * environment or from a search near the executable, the candidate languages from the application
 * and the locale variables, and a language counts only if its file is in the folder. The folder
 * must be named before the engine starts, and start_spell_checking() then takes the path.
 */
#include "qt_spelling.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWebEngineProfile>
#include <QtGlobal>
#include <algorithm>
#include <system_error>

#include "shell/api/log.h"
#include "shell/core/spelling.h"
#include "shell/os/executable.h"

namespace shell::qt {
namespace {

constexpr const char* kDictionariesVariable = "QTWEBENGINE_DICTIONARIES_PATH";

// "es_ES" is "es-ES" to the engine, which names its dictionary files so.
std::string engine_name(std::string language) {
  std::ranges::replace(language, '_', '-');
  return language;
}

}  // namespace

std::filesystem::path find_dictionaries_dir(const std::string& identifier) {
  const auto executable = os::current_executable();
  if (!executable) return {};
  const auto exe_dir = executable->parent_path();
  // With an error code, a candidate that is missing or unreadable gives false and the loop goes
  // on, instead of throwing.
  std::error_code ec;
  for (const auto& dir : {exe_dir / "qtwebengine_dictionaries",
                          exe_dir / ".." / "lib" / identifier / "qtwebengine_dictionaries"}) {
    // Normalising folds the ".." away: bin/../lib becomes lib.
    if (std::filesystem::is_directory(dir, ec)) return dir.lexically_normal();
  }
  return {};
}

std::filesystem::path name_dictionaries_dir(const std::string& identifier) {
  if (const auto named = qEnvironmentVariable(kDictionariesVariable); !named.isEmpty()) {
    // Returned as it stands, without checking that the folder exists.
    return named.toStdString();
  }
  auto dir = find_dictionaries_dir(identifier);
  if (!dir.empty()) qputenv(kDictionariesVariable, QByteArray::fromStdString(dir.string()));
  return dir;
}

std::vector<std::string> checked_languages(const std::vector<std::string>& wanted,
                                           const std::vector<std::string>& desktop_locales,
                                           const std::filesystem::path& dictionaries_dir) {
  std::vector<std::string> checked;
  if (dictionaries_dir.empty()) return checked;
  for (const auto& language : spelling_languages(wanted, desktop_locales)) {
    auto name = engine_name(language);
    std::error_code ec;
    // For "es_ES" the file looked for is "es-ES.bdic"; a language without one is left out
    // silently.
    if (std::filesystem::is_regular_file(dictionaries_dir / (name + ".bdic"), ec)) {
      checked.push_back(std::move(name));
    }
  }
  return checked;
}

std::vector<std::string> desktop_locales() {
  std::vector<std::string> locales;
  // "es:en" gives es, then en; the empty parts of "es::en" are skipped.
  for (const auto& name : qEnvironmentVariable("LANGUAGE").split(':', Qt::SkipEmptyParts)) {
    locales.push_back(name.toStdString());
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = qEnvironmentVariable(variable); !value.isEmpty()) {
      // Values are added as they are, encoding suffix included, and repeats are kept.
      locales.push_back(value.toStdString());
    }
  }
  return locales;
}

void start_spell_checking(QWebEngineProfile& profile, const std::vector<std::string>& wanted,
                          const std::filesystem::path& dictionaries_dir) {
  // The desktop's languages alone never turn checking on.
  if (wanted.empty()) return;
  const auto languages = checked_languages(wanted, desktop_locales(), dictionaries_dir);
  if (languages.empty()) {
    log(LogLevel::Warn, "shell", "spell checking off: no dictionary installed for its languages");
    return;
  }
  QStringList names;
  std::string used;
  for (const auto& language : languages) {
    names.push_back(QString::fromStdString(language));
    used += (used.empty() ? "" : ", ") + language;
  }
  profile.setSpellCheckLanguages(names);
  profile.setSpellCheckEnabled(true);
  log(LogLevel::Debug, "shell", "spell checking in " + used);
}

}  // namespace shell::qt
