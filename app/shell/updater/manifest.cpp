/*
 * Turns the text of a JSON manifest into an optional Offer and passes failures up as error values.
 * read_manifest checks the top-level fields and compares versions first; only then does
 * take_download or take_target fill in the download fields of the Offer handed to it by reference.
 * The string helpers take a `where` prefix, so a message reads like "manifest: platforms.x: `url`
 * is missing".
 */
#include "manifest.h"

#include <nlohmann/json.hpp>

namespace shell::updater {
namespace {

using nlohmann::json;

// A string member: none when absent, an error when of another type.
Result<std::optional<std::string>> optional_string(const json& object, const char* name,
                                                   std::string_view where) {
  const auto found = object.find(name);
  if (found == object.end()) return std::optional<std::string>();
  if (!found->is_string()) {
    return make_error(std::string(where) + "`" + name + "` must be a string");
  }
  return std::optional<std::string>(found->get<std::string>());
}

// The first test catches a wrong type, the second absence. An empty string counts as present and
// passes.
Result<std::string> required_string(const json& object, const char* name, std::string_view where) {
  auto value = optional_string(object, name, where);
  if (!value) return value.error();
  if (!*value) return make_error(std::string(where) + "`" + name + "` is missing");
  return std::move(**value);
}

// Both members are read before either is moved, so a failure leaves the offer's url and signature
// as they were.
Status take_download(const json& object, std::string_view where, Offer& offer) {
  auto url = required_string(object, "url", where);
  if (!url) return url.error();
  auto signature = required_string(object, "signature", where);
  if (!signature) return signature.error();
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  return {};
}

// The order of `targets` decides, not the order in the JSON: with targets a and b both present, a
// is taken. The first match is final, so an error in its entry is returned and b is not tried.
Status take_target(const json& platforms, const std::vector<std::string>& targets, Offer& offer) {
  if (!platforms.is_object()) return make_error("manifest: `platforms` must be an object");
  for (const auto& target : targets) {
    const auto found = platforms.find(target);
    if (found == platforms.end()) continue;
    const std::string where = "manifest: platforms." + target + ": ";
    if (!found->is_object()) return make_error(where + "must be an object");
    offer.target = target;
    return take_download(*found, where, offer);
  }
  std::string names;
  for (const auto& target : targets) names += (names.empty() ? "" : ", ") + target;
  return make_error("manifest: no platform for this build (" + names + ")");
}

}  // namespace

Result<std::optional<Offer>> read_manifest(std::string_view body, const Version& current,
                                           const std::vector<std::string>& targets) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
  // before any other use.
  const auto manifest = json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return make_error("manifest: not valid JSON");
  if (!manifest.is_object()) return make_error("manifest: not a JSON object");

  Offer offer;
  auto version = required_string(manifest, "version", "manifest: ");
  if (!version) return version.error();
  const auto offered = parse_version(*version);
  if (!offered) return make_error("manifest: `version` is not a semantic version: " + *version);
  auto notes = optional_string(manifest, "notes", "manifest: ");
  if (!notes) return notes.error();
  auto pub_date = optional_string(manifest, "pub_date", "manifest: ");
  if (!pub_date) return pub_date.error();
  // An equal or older version ends here, before the download fields are looked at: with 1.2.0
  // running, 1.2.0 gives none and 1.2.1 goes on.
  if (compare(*offered, current) != std::strong_ordering::greater) {
    return std::optional<Offer>();
  }

  offer.version = std::move(*version);
  offer.notes = std::move(*notes);
  offer.pub_date = std::move(*pub_date);
  const auto platforms = manifest.find("platforms");
  const auto taken = platforms == manifest.end() ? take_download(manifest, "manifest: ", offer)
                                                 : take_target(*platforms, targets, offer);
  if (!taken) return taken.error();
  return std::optional<Offer>(std::move(offer));
}

}  // namespace shell::updater
