/*
 * Turns JSON of whatever type into a boolean or a bounded count without raising an error. Each
 * conversion tests the type before it reads the value, since reading a mismatched type would
 * throw. Numbers written as text are trimmed and parsed, and a failed parse becomes NaN, which the
 * count then treats as 0. A lookup that finds nothing yields a shared null, which reads as false
 * or 0, so its result can go straight into either conversion.
 */
#include "window/page_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vesperia::page_values {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The whole text as a decimal floating-point number ("1e3", "-2.5", "inf" and "nan" included);
// NaN when it does not parse to its end.
double parsed(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  // A leading "+" is a valid decimal sign that from_chars leaves out.
  const auto* begin = text.starts_with('+') ? text.data() + 1 : text.data();
  // With the plus skipped, from_chars would accept the minus of "+-5", so that pair is rejected
  // here.
  if (begin == end || (*begin == '-' && text.starts_with('+'))) return NAN;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error != std::errc() || stop != end) return NAN;
  return value;
}

}  // namespace

bool truthy(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto text = trimmed(value.get_ref<const std::string&>());
    return text == "1" || text == "true";
  }
  return false;
}

std::uint64_t clamped_count(const nlohmann::json& value, std::uint64_t bound) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = parsed(trimmed(value.get_ref<const std::string&>()));
  }
  if (!std::isfinite(number) || number <= 0) return 0;
  // Compared before the cast, because converting a double too large for the integer type is
  // undefined. With bound 10, 12.5 gives 10 and 9.9 gives 9.
  if (number >= static_cast<double>(bound)) return bound;
  return static_cast<std::uint64_t>(std::floor(number));
}

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
  // Static, so the returned reference stays valid after the call.
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

}  // namespace vesperia::page_values
