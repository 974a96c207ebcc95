// Semantic Versioning 2.0: parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::string build;                    // metadata; no part of precedence
};

// None when `text` is not a valid semantic version (no leading "v", no leading zeros).
std::optional<Version> parse_version(std::string_view text);

// Precedence: build metadata ignored, a pre-release below its release, identifiers compared
// numerically when both are numbers, numbers below words, a longer list above its prefix.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace shell::updater
