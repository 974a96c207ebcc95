// Cutting outside text to a number of characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesperia {

// The first `limit` characters of well-formed UTF-8 text; nothing is appended.
std::string first_chars(std::string_view text, std::size_t limit);

}  // namespace vesperia
