// Cutting outside text to a number of characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesperia {

// The first `limit` characters of well-formed UTF-8 text; nothing is appended.
std::string first_chars(std::string_view text, std::size_t limit);

// Outside text as a log line may show it: control characters escaped (\u00XX), so the text
// stays on its own line and cannot pass for another record.
std::string printable(std::string_view text);

}  // namespace vesperia
