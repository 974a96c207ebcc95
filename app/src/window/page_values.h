// Reading values that pages send: whatever their JSON type, they become a boolean or a bounded
// whole count, never an error.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace vesperia::page_values {

// true, a non-zero number, or the text "1" or "true" (trimmed); everything else is false.
bool truthy(const nlohmann::json& value);

// A number, or a decimal number written as text (trimmed), limited to 0 … bound and rounded
// down; anything else, infinities and NaN give 0.
std::uint64_t clamped_count(const nlohmann::json& value, std::uint64_t bound);

// The member of an object, or null when the value is no object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, const char* name);

}  // namespace vesperia::page_values
