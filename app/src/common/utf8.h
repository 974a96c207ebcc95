// UTF-8 checks shared by the modules that read outside text.
#pragma once

#include <string_view>

namespace vesperia {

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace vesperia
