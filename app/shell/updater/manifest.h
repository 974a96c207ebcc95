// The update manifest: one JSON object naming the offered version and, per target, the file to
// download and its signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/result.h"
#include "version.h"

namespace shell::updater {

struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  std::string target;  // the target name it was found under; empty for the plain url/signature
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// None when the offered version is not greater than `current`; the offer for the first of
// `targets` present in `platforms` (or the plain `url` and `signature` without `platforms`);
// an error for anything malformed or when no target matches.
Result<std::optional<Offer>> read_manifest(std::string_view body, const Version& current,
                                           const std::vector<std::string>& targets);

}  // namespace shell::updater
