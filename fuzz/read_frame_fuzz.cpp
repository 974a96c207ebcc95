// Feeds arbitrary frame parameters to the realtime frame reader, and each input's text again as
// the payload of a well-formed frame, so both parsing levels see hostile input.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "notifications/realtime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vesperia::realtime::read_frame(text);
  const auto params = nlohmann::json{{"response", {{"opcode", 1}, {"payloadData", text}}}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)vesperia::realtime::read_frame(params);
  return 0;
}
