// Spell checking in the pages' editable fields: the engine's dictionaries (converted from
// hunspell's at build time) and the languages the profile checks in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace shell::qt {

// The folder of the engine's dictionaries: beside the executable in a build tree, or in the
// application's library folder once installed; empty when there is none.
std::filesystem::path find_dictionaries_dir(const std::string& identifier);

// Names the dictionary folder to the engine, which reads it once as it starts: call before the
// first profile is made. A folder the user named (QTWEBENGINE_DICTIONARIES_PATH) stays.
std::filesystem::path name_dictionaries_dir(const std::string& identifier);

// The engine's names ("es-ES") of the languages to check in: the application's, then the
// desktop's (`desktop_locales`, its locale settings in order of preference), each where
// `dictionaries_dir` holds a dictionary for it.
std::vector<std::string> checked_languages(const std::vector<std::string>& wanted,
                                           const std::vector<std::string>& desktop_locales,
                                           const std::filesystem::path& dictionaries_dir);

// The desktop's locale names in order of preference: LANGUAGE's list, then LC_ALL, LC_MESSAGES
// and LANG, as the locale settings give them.
std::vector<std::string> desktop_locales();

// Turns the profile's spell checking on in `wanted` and the desktop's languages that have a
// dictionary; nothing when `wanted` is empty. Logs which languages it checks, or why none.
void start_spell_checking(QWebEngineProfile& profile, const std::vector<std::string>& wanted,
                          const std::filesystem::path& dictionaries_dir);

}  // namespace shell::qt
