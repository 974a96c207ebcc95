// Which languages the pages' editable fields are spell checked in.
#pragma once

#include <string>
#include <vector>

namespace shell {

// The application's languages first, then the desktop's, each once, as dictionary names
// ("es_ES", "en"): `desktop_locales` are locale names in the desktop's order of preference as
// the locale settings give them ("en_US.UTF-8", "de_DE@euro", "C"); the encoding and modifier
// go, and the locales that name no language ("C", "POSIX") are left out.
std::vector<std::string> spelling_languages(const std::vector<std::string>& wanted,
                                            const std::vector<std::string>& desktop_locales);

}  // namespace shell
