/*
 * Checks how a received socket frame is turned into a realtime row, or into nothing. The helpers
 * build one valid frame from the inside out: record, change data, message in object or array form,
 * then the frame's parameters. Tests spoil or vary a part of it and compare the result with kRow
 * or an empty optional. The rules fall into three groups: what makes a frame count as a new unread
 * row, which odd fields are tolerated, and which limits on length and links apply.
 */
#include "notifications/realtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using vesperia::realtime::read_frame;
using vesperia::realtime::RealtimeRow;

// The parameters of a received text frame carrying `message`.
std::string frame(const std::string& message) {
  // message goes in as a string, so its JSON is escaped and has to be parsed a second time by the
  // reader.
  return json{{"response", {{"opcode", 1}, {"mask", false}, {"payloadData", message}}},
              {"requestId", "1.2"},
              {"timestamp", 1.5}}
      .dump();
}

// A complete unread row; the null read_at is what marks it unread. Tests start from a copy and
// change single columns.
json record() {
  return {{"id", "n-812"},
          {"user_id", "u-1"},
          {"kind", "dm"},
          {"body", "Ana: hola"},
          {"href", "/mensajes/abc"},
          {"read_at", nullptr},
          {"created_at", "2026-12-14T08:00:00Z"}};
}

// The default row is built anew on each call, so changes made by one test do not reach another.
json data(json row = record()) {
  return {{"schema", "public"},
          {"table", "notifications"},
          {"commit_timestamp", "2026-12-14T08:00:00Z"},
          {"type", "INSERT"},
          {"record", std::move(row)},
          {"columns", json::array({{{"name", "id"}, {"type", "uuid"}}})},
          {"errors", nullptr}};
}

std::string object_message(json change = data()) {
  return json{{"topic", "realtime:notifications"},
              {"event", "postgres_changes"},
              {"payload", {{"data", std::move(change)}, {"ids", {7}}}},
              {"ref", nullptr}}
      .dump();
}

// The same change in array form: the event name is at index 3 and its payload at index 4, where
// the object form uses the members event and payload.
std::string array_message(json change = data()) {
  return json::array({"1",
                      nullptr,
                      "realtime:notifications",
                      "postgres_changes",
                      {{"data", std::move(change)}, {"ids", {7}}}})
      .dump();
}

// What record() must read as: id, kind, body and href. The other columns do not reach the row.
const RealtimeRow kRow{"n-812", "dm", "Ana: hola", "/mensajes/abc"};

TEST(ReadFrame, ReadsBothMessageShapes) {
  EXPECT_EQ(read_frame(frame(object_message())), kRow);
  EXPECT_EQ(read_frame(frame(array_message())), kRow);
}

TEST(ReadFrame, DropsWhatIsNotANewUnreadRow) {
  // Replaces one member of the change and leaves the rest valid, so a dropped frame can be blamed
  // on that member.
  auto with = [](const char* key, json value) {
    auto change = data();
    change[key] = std::move(value);
    return frame(object_message(change));
  };
  auto row_with = [](const char* key, json value) {
    auto row = record();
    row[key] = std::move(value);
    return frame(object_message(data(row)));
  };
  auto row_without = [](const char* key) {
    auto row = record();
    row.erase(key);
    return frame(object_message(data(row)));
  };
  auto four_elements = json::parse(array_message());
  // Removes the payload at index 4 and leaves four elements, ending with the event name.
  four_elements.erase(4);
  auto type_update = data();
  type_update["type"] = "UPDATE";
  // With both members present the type decides, so this is an UPDATE in spite of eventType.
  type_update["eventType"] = "INSERT";
  auto no_event = json::parse(object_message());
  no_event.erase("event");

  // The cases go from the outside in: the frame's text, its payload, the message's event, the
  // change and lastly the row. The event name is compared exactly, so "Postgres_changes" is
  // dropped although the rest is valid.
  const std::pair<std::string, std::string> cases[] = {
      {"no marker anywhere",
       R"({"response":{"opcode":1,"payloadData":"{\"event\":\"phx_reply\"}"}})"},
      {"marker outside the payload only",
       R"({"postgres_changes":1,"response":{"opcode":1,"payloadData":"{}"}})"},
      {"not JSON", "postgres_changes {"},
      {"no payloadData", R"({"response":{"opcode":1},"x":"postgres_changes"})"},
      {"payloadData not a string", R"({"response":{"payloadData":{"event":"postgres_changes"}}})"},
      {"binary frame (base64)", frame("cG9zdGdyZXNfY2hhbmdlcw==")},
      {"payload not JSON", frame("postgres_changes {")},
      {"array of four", frame(four_elements.dump())},
      {"object without event", frame(no_event.dump())},
      {"other event",
       frame(json{{"event", "Postgres_changes"}, {"payload", {{"data", data()}}}}.dump())},
      {"payload not an object",
       frame(json{{"event", "postgres_changes"}, {"payload", "postgres_changes"}}.dump())},
      {"data not an object",
       frame(json{{"event", "postgres_changes"}, {"payload", {{"data", "x"}}}}.dump())},
      {"other schema", with("schema", "private")},
      {"other table", with("table", "messages")},
      {"UPDATE", with("type", "UPDATE")},
      {"type wins over eventType", frame(object_message(type_update))},
      {"type not a string", with("type", 1)},
      {"record not an object", with("record", json::array())},
      {"already read", row_with("read_at", "2026-12-14T08:01:00Z")},
      {"empty id", row_with("id", "")},
      {"id of another type", row_with("id", true)},
      {"no id", row_without("id")},
  };
  for (const auto& [name, params] : cases) {
    EXPECT_EQ(read_frame(params), std::nullopt) << name;
  }
}

TEST(ReadFrame, ReadsFieldsLeniently) {
  auto only_event_type = data();
  only_event_type.erase("type");
  // eventType is consulted when type is missing, and the row then reads as usual.
  only_event_type["eventType"] = "INSERT";
  EXPECT_EQ(read_frame(frame(object_message(only_event_type))), kRow);

  // Only the id is essential. A missing read_at counts as unread, a missing body and a numeric
  // kind become empty, a numeric id becomes text, and a link to another site is dropped without
  // losing the row.
  auto row = record();
  row.erase("read_at");
  row.erase("body");
  row["kind"] = 5;
  row["id"] = 42;
  row["href"] = "https://elsewhere.example/x";
  EXPECT_EQ(read_frame(frame(object_message(data(row)))),
            (RealtimeRow{"42", "", "", std::nullopt}));

  // The third number is the largest unsigned 64-bit integer. Had it passed through a double, its
  // last digits would be lost.
  const std::pair<json, std::string> ids[] = {
      {-7, "-7"}, {1.5, "1.5"}, {18446744073709551615u, "18446744073709551615"}, {1e300, "1e+300"}};
  for (const auto& [id, text] : ids) {
    row["id"] = id;
    EXPECT_EQ(read_frame(frame(object_message(data(row))))->id, text) << text;
  }
}

TEST(ReadFrame, DropsRowsWithAnOverlongIdOrKind) {
  using vesperia::realtime::kIdLimit;
  using vesperia::realtime::kKindLimit;
  struct Case {
    const char* column;
    std::size_t bytes;
    bool kept;
  };
  // Both columns are tried at the limit, one byte over it and at 1 MiB. Too long an id or kind
  // drops the whole row, whereas a long body is cut.
  const Case cases[] = {
      {"id", kIdLimit, true},     {"id", kIdLimit + 1, false},     {"id", 1 << 20, false},
      {"kind", kKindLimit, true}, {"kind", kKindLimit + 1, false}, {"kind", 1 << 20, false},
  };
  for (const auto& c : cases) {
    auto row = record();
    row[c.column] = std::string(c.bytes, 'k');
    const auto read = read_frame(frame(object_message(data(row))));
    EXPECT_EQ(read.has_value(), c.kept) << c.column << " of " << c.bytes << " bytes";
  }
  // The bound is in bytes: 128 two-byte characters fit, 129 do not.
  auto row = record();
  // Two bytes per character: 128 make 256 bytes and 129 make 258.
  std::string accents;
  for (int i = 0; i < 128; ++i) accents += "é";
  row["kind"] = accents;
  EXPECT_EQ(read_frame(frame(object_message(data(row))))->kind, accents);
  row["kind"] = accents + "é";
  EXPECT_EQ(read_frame(frame(object_message(data(row)))), std::nullopt);
}

TEST(ReadFrame, CutsBodiesByCharactersAndChecksLinks) {
  auto row = record();
  row["body"] = std::string(301, 'a');
  EXPECT_EQ(read_frame(frame(object_message(data(row))))->body, std::string(300, 'a'));

  std::string accents;
  // 301 characters in 602 bytes; the first 600 bytes are exactly 300 whole characters.
  for (int i = 0; i < 301; ++i) accents += "é";
  row["body"] = accents;
  EXPECT_EQ(read_frame(frame(object_message(data(row))))->body, accents.substr(0, 600));
  // The emoji counts as one character although it takes four bytes, or two UTF-16 units. One emoji
  // and 299 letters make 300; counted in UTF-16 units, the cut would fall one letter sooner.
  row["body"] = "😀" + std::string(299, 'b') + "😀😀";
  EXPECT_EQ(read_frame(frame(object_message(data(row))))->body, "😀" + std::string(299, 'b'));

  // A link must be a path that starts with a single slash. "//host/x" also starts with a slash but
  // would lead to another host.
  const std::pair<json, std::optional<std::string>> links[] = {
      {"/mensajes/abc", "/mensajes/abc"},
      {"//evil.example/x", std::nullopt},
      {"https://evil.example/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {nullptr, std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& [href, expected] : links) {
    row["href"] = href;
    EXPECT_EQ(read_frame(frame(object_message(data(row))))->href, expected) << href.dump();
  }
}

TEST(ReadFrame, RepeatedMembersCountByTheLastOne) {
  const std::string message = object_message();
  // Wrapping the message as a JSON string and dumping it gives quoted, escaped text that can be
  // pasted after payloadData.
  json text_of(message);
  const auto payload = text_of.dump();
  // These frames are written by hand because a json object cannot hold the same member twice. The
  // second response wins here, so the "x" in the first is ignored.
  EXPECT_EQ(
      read_frame(R"({"response":{"payloadData":"x"},"response":{"payloadData":)" + payload + "}}"),
      kRow);
  // The later, empty response replaces the earlier one entirely; the two are not merged, so no
  // payload is left.
  EXPECT_EQ(read_frame(R"({"response":{"payloadData":)" + payload + R"(},"response":{}})"),
            std::nullopt);
  // A payloadData outside "response" is not the frame's payload.
  EXPECT_EQ(read_frame(R"({"other":{"payloadData":)" + payload + R"(},"response":{}})"),
            std::nullopt);
  // The frame has to be an object at the top level; the same content inside an array is refused.
  EXPECT_EQ(read_frame(R"([{"response":{"payloadData":)" + payload + "}}]"), std::nullopt);
}

}  // namespace
