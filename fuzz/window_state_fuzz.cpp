// The window-state reader: any text gives a usable geometry or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto geometry = shell::parse_window_state(text, "main");
  if (geometry && (geometry->width <= 0 || geometry->height <= 0)) std::abort();
  return 0;
}
