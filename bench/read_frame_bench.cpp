// The realtime frame reader against what it is measured by: frames without the change marker
// beside a bare memmem over the same bytes, and accepted frames beside a plain parse of the same
// parameter text with the same JSON library.
#include <benchmark/benchmark.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "notifications/realtime.h"

namespace {

using nlohmann::json;

// The message goes in as a string, so dump() escapes its quotes: {"a":1} travels as {\"a\":1}. A
// frame is thus JSON inside JSON, and reading the message takes a second parse.
std::string params(const std::string& message) {
  return json{{"requestId", "4711.12"},
              {"timestamp", 81234.567},
              {"response", {{"opcode", 1}, {"mask", false}, {"payloadData", message}}}}
      .dump();
}

// What a site page's sockets receive besides new notifications: heartbeat replies, chat
// broadcasts and presence updates.
const std::vector<std::string>& other_frames() {
  // Built once, on the first call, which the benchmarks make before their timed loops; both then
  // read the same bytes.
  static const std::vector<std::string> frames = [] {
    json presence = json::object();
    // Forty users make the presence frame by far the largest, so it dominates the byte total.
    for (int i = 0; i < 40; ++i) {
      presence["user-" + std::to_string(i)] = {
          {"metas",
           {{{"phx_ref", "F-abc" + std::to_string(i)},
             {"online_at", "2026-12-14T08:00:00Z"},
             {"name", "Usuario número " + std::to_string(i)}}}}};
    }
    // None of the three contains "postgres_changes", so a search for it has to scan each frame to
    // its end.
    return std::vector<std::string>{
        params(
            R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"12"})"),
        params(json{{"topic", "realtime:chat:sala-7"},
                    {"event", "broadcast"},
                    {"payload",
                     {{"type", "broadcast"},
                      {"event", "message"},
                      {"payload",
                       {{"user", "marta_92"},
                        {"text",
                         "¿Alguien se apunta a la Noche de esta tarde? Empieza a las 21:00 "
                         "y hay premios en lunas 🌙"},
                        {"sent_at", "2026-12-14T08:00:01Z"}}}}},
                    {"ref", nullptr}}
                   .dump()),
        params(json{{"topic", "realtime:presence:sala-7"},
                    {"event", "presence_state"},
                    {"payload", presence},
                    {"ref", nullptr}}
                   .dump()),
    };
  }();
  return frames;
}

// The counterpart of other_frames(): its event is the marker itself, and the row sits under
// "record" beside the column descriptions. Both InsertFrame benchmarks use this one string.
const std::string& insert_frame() {
  static const std::string frame = params(json{
      {"topic", "realtime:notifications"},
      {"event", "postgres_changes"},
      {"payload",
       {{"ids", {812}},
        {"data",
         {{"schema", "public"},
          {"table", "notifications"},
          {"commit_timestamp", "2026-12-14T08:00:00.123Z"},
          {"type", "INSERT"},
          {"columns",
           {{{"name", "id"}, {"type", "uuid"}},
            {{"name", "user_id"}, {"type", "uuid"}},
            {{"name", "kind"}, {"type", "text"}},
            {{"name", "body"}, {"type", "text"}},
            {{"name", "href"}, {"type", "text"}},
            {{"name", "read_at"}, {"type", "timestamptz"}},
            {{"name", "created_at"}, {"type", "timestamptz"}}}},
          {"record",
           {{"id", "7f3c2a8e-1b9d-4c6f-8e2a-5d4b3c2a1f0e"},
            {"user_id", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"},
            {"kind", "call"},
            {"body", "Marta te está llamando"},
            {"href", "/llamadas?llamada=0f0e0d0c-0b0a-0908-0706-050403020100"},
            {"read_at", nullptr},
            {"created_at", "2026-12-14T08:00:00.100Z"}}},
          {"errors", nullptr}}}}},
      {"ref", nullptr}}.dump());
  return frame;
}

// Signed 64-bit because SetBytesProcessed takes that type, while size() is unsigned.
std::int64_t total_bytes(const std::vector<std::string>& frames) {
  std::int64_t bytes = 0;
  for (const auto& frame : frames) bytes += static_cast<std::int64_t>(frame.size());
  return bytes;
}

// The floor for turning a frame down: a plain search, with no parsing. One iteration covers the
// whole set of frames, so the time reported is for the set and not for one frame.
void OtherFrames_Memmem(benchmark::State& state) {
  const auto& frames = other_frames();
  // The marker has no character that JSON escapes, so it reads the same in the escaped message and
  // can be searched for in the raw frame.
  constexpr std::string_view marker = "postgres_changes";
  for (auto _ : state) {
    for (const auto& frame : frames) {
      // The result is not used, so without DoNotOptimize the compiler could drop the search and
      // time an empty loop.
      benchmark::DoNotOptimize(memmem(frame.data(), frame.size(), marker.data(), marker.size()));
    }
  }
  // Bytes per iteration are the sum over the set: frames of 300, 400 and 6000 bytes would count
  // 6700. The ReadFrame twin must count the same way for the two throughputs to compare.
  state.SetBytesProcessed(state.iterations() * total_bytes(frames));
}
BENCHMARK(OtherFrames_Memmem);

// Same frames, loop and byte count as the memmem run, so the difference is what read_frame costs
// beyond the bare search.
void OtherFrames_ReadFrame(benchmark::State& state) {
  const auto& frames = other_frames();
  for (auto _ : state) {
    for (const auto& frame : frames)
      benchmark::DoNotOptimize(vesperia::realtime::read_frame(frame));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(frames));
}
BENCHMARK(OtherFrames_ReadFrame);

// Parses the outer layer alone: payloadData stays a string, and the message inside it is not
// parsed. The parsed value is destroyed within the iteration, so freeing it is timed as well.
void InsertFrame_PlainParse(benchmark::State& state) {
  const auto& frame = insert_frame();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(frame));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(InsertFrame_PlainParse);

// Takes the same frame as the plain parse, so the two times compare directly; the result's
// destruction is timed here too.
void InsertFrame_ReadFrame(benchmark::State& state) {
  const auto& frame = insert_frame();
  for (auto _ : state) benchmark::DoNotOptimize(vesperia::realtime::read_frame(frame));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(InsertFrame_ReadFrame);

}  // namespace

// Supplies main(), which runs the benchmarks registered above, so it has to stand outside the
// namespace.
BENCHMARK_MAIN();
