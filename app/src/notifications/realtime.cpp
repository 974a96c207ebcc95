#include "notifications/realtime.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "pages/links.h"

namespace vesperia::realtime {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kMarker = "postgres_changes";

// Walks the parameter text once and keeps only the string at "/response/payloadData", without
// building a document: every frame of the page passes through here. A repeated member counts
// by its last occurrence, as in a parsed document.
class PayloadFinder final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> payload;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 2 && in_response_ && key_ == Key::Payload) payload = std::move(value);
    return scalar();
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      in_response_ = false;
      key_ = name == "response" ? Key::Response : Key::Other;
      // A later "response" replaces an earlier one, payload and all.
      if (key_ == Key::Response) payload.reset();
    } else if (depth_ == 2 && in_response_) {
      key_ = name == "payloadData" ? Key::Payload : Key::Other;
      if (key_ == Key::Payload) payload.reset();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Key { None, Response, Payload, Other };

  static bool scalar() { return true; }
  bool open(bool object) {
    if (depth_ == 1 && key_ == Key::Response) in_response_ = object;
    ++depth_;
    key_ = Key::None;
    return true;
  }
  bool close() {
    --depth_;
    key_ = Key::None;
    return true;
  }

  int depth_ = 0;
  Key key_ = Key::None;
  bool in_response_ = false;  // inside the object that is the root's "response" member
};

bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

const Json* member(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool is_string(const Json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The event name and payload of a channel message: an object with `event` and `payload`, or an
// array of at least five elements (join reference, reference, topic, event, payload).
std::optional<std::pair<const Json*, const Json*>> event_and_payload(const Json& message) {
  if (message.is_object()) {
    const auto* event = member(message, "event");
    const auto* payload = member(message, "payload");
    if (!event || !payload) return std::nullopt;
    return std::pair{event, payload};
  }
  if (message.is_array() && message.size() > 4) return std::pair{&message[3], &message[4]};
  return std::nullopt;
}

std::optional<std::string> row_id(const Json* id) {
  if (!id) return std::nullopt;
  if (id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (text.empty() || text.size() > kIdLimit) return std::nullopt;
    return text;
  }
  // The shortest text that reads back as the same number; plain digits for an integer.
  if (id->is_number()) return id->dump();
  return std::nullopt;
}

std::optional<RealtimeRow> read_record(const Json& record) {
  if (const auto* read_at = member(record, "read_at"); read_at && !read_at->is_null()) {
    return std::nullopt;
  }
  auto id = row_id(member(record, "id"));
  if (!id) return std::nullopt;
  RealtimeRow row;
  row.id = std::move(*id);
  if (const auto* kind = member(record, "kind"); kind && kind->is_string()) {
    if (kind->get_ref<const std::string&>().size() > kKindLimit) return std::nullopt;
    row.kind = kind->get<std::string>();
  }
  if (const auto* body = member(record, "body"); body && body->is_string()) {
    row.body = first_chars(body->get_ref<const std::string&>(), kBodyLimit);
  }
  if (const auto* href = member(record, "href"); href && href->is_string()) {
    row.href = links::same_path(href->get_ref<const std::string&>());
  }
  return row;
}

}  // namespace

std::optional<RealtimeRow> read_frame(std::string_view params) {
  if (!contains(params, kMarker)) return std::nullopt;
  PayloadFinder finder;
  if (!Json::sax_parse(params.begin(), params.end(), &finder) || !finder.payload) {
    return std::nullopt;
  }
  const std::string& text = *finder.payload;
  if (!contains(text, kMarker)) return std::nullopt;
  const auto message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::nullopt;

  const auto parts = event_and_payload(message);
  if (!parts) return std::nullopt;
  const auto [event, payload] = *parts;
  if (!is_string(event, kMarker) || !payload->is_object()) return std::nullopt;

  const auto* data = member(*payload, "data");
  if (!data || !data->is_object()) return std::nullopt;
  const auto* type = member(*data, "type");
  if (!type) type = member(*data, "eventType");
  if (!type || !type->is_string()) return std::nullopt;
  if (!is_string(member(*data, "schema"), "public") ||
      !is_string(member(*data, "table"), "notifications") || !is_string(type, "INSERT")) {
    return std::nullopt;
  }
  const auto* record = member(*data, "record");
  if (!record || !record->is_object()) return std::nullopt;
  return read_record(*record);
}

}  // namespace vesperia::realtime
