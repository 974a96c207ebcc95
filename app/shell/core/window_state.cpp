/*
 * Keeps window geometry in one JSON object with an entry per window label. Loading reads the text
 * and checks a single entry, while saving reads the object again, replaces one entry and writes
 * the whole back. Broken text counts as an empty object in both directions.
 */
#include "shell/core/window_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/os/files.h"

namespace shell {

namespace {

// A few windows' geometry takes a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

nlohmann::json parse_object(std::string_view text) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object and so
  // becomes an empty one.
  auto json = nlohmann::json::parse(text, nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

nlohmann::json read_json(const std::filesystem::path& file) {
  const auto text = read_file(file, kMaxFileBytes);
  return text ? parse_object(*text) : nlohmann::json::object();
}

std::optional<int> integer(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<long long>();
  // The range keeps the cast to int from overflowing and later sums of coordinates and sizes
  // small.
  if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file,
                                                const std::string& label) {
  const auto text = read_file(file, kMaxFileBytes);
  return text ? parse_window_state(*text, label) : std::nullopt;
}

std::optional<WindowGeometry> parse_window_state(std::string_view text, const std::string& label) {
  const auto json = parse_object(text);
  const auto entry = json.find(label);
  if (entry == json.end() || !entry->is_object()) return std::nullopt;
  const auto x = integer(*entry, "x"), y = integer(*entry, "y");
  const auto width = integer(*entry, "width"), height = integer(*entry, "height");
  const auto maximized = entry->find("maximized");
  // One bad field rejects the whole entry. Negative positions are accepted, but sizes must be
  // above zero.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  if (maximized == entry->end() || !maximized->is_boolean()) return std::nullopt;
  return WindowGeometry{*x, *y, *width, *height, maximized->get<bool>()};
}

Status save_window_state(const std::filesystem::path& file, const std::string& label,
                         const WindowGeometry& geometry) {
  auto json = read_json(file);
  // Only this label's entry is replaced. If the file could not be read or parsed, the new one
  // holds this entry alone.
  json[label] = {{"x", geometry.x},
                 {"y", geometry.y},
                 {"width", geometry.width},
                 {"height", geometry.height},
                 {"maximized", geometry.maximized}};
  return replace_file(file, json.dump(2));
}

WindowGeometry centred_within(WindowGeometry geometry, const WindowGeometry& area) {
  geometry.width = std::min(geometry.width, area.width);
  geometry.height = std::min(geometry.height, area.height);
  // Uses the size already limited above, so the margin is never negative: 1000 wide in an area
  // 1920 wide at x 0 gives (1920 - 1000) / 2 = 460.
  geometry.x = area.x + (area.width - geometry.width) / 2;
  geometry.y = area.y + (area.height - geometry.height) / 2;
  return geometry;
}

}  // namespace shell
