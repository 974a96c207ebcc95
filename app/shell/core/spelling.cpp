/*
 * Merges the application's and the desktop's languages into one list without duplicates, earlier
 * names first, dropping what does not have the form of a dictionary name.
 */
#include "shell/core/spelling.h"

#include <algorithm>

namespace shell {
namespace {

// "ll[_TT]" with a language of two or three lower-case letters and an optional territory.
bool is_dictionary_name(const std::string& name) {
  const auto territory = name.find('_');
  const auto language = name.substr(0, territory);
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper_or_digit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The length check is what drops "C" and "POSIX".
  if (language.size() < 2 || language.size() > 3 || !std::ranges::all_of(language, lower)) {
    return false;
  }
  if (territory == std::string::npos) return true;
  const auto region = name.substr(territory + 1);
  // Digits let numeric areas such as "es_419" through.
  return region.size() >= 2 && region.size() <= 3 && std::ranges::all_of(region, upper_or_digit);
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& wanted,
                                            const std::vector<std::string>& desktop_locales) {
  std::vector<std::string> languages;
  const auto add = [&](const std::string& name) {
    if (is_dictionary_name(name) && std::ranges::find(languages, name) == languages.end()) {
      languages.push_back(name);
    }
  };
  for (const auto& name : wanted) add(name);
  // Cutting at the first "." or "@" turns "en_US.UTF-8" into "en_US". Names in `wanted` are not
  // cut, so one with an encoding is dropped.
  for (const auto& locale : desktop_locales) add(locale.substr(0, locale.find_first_of(".@")));
  return languages;
}

}  // namespace shell
