// The settings reader: any text gives the settings or an error, and what it accepts reads back
// unchanged from the text the application itself writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = vesperia::settings::parse(text);
  if (!parsed) return 0;
  const auto again = vesperia::settings::parse(vesperia::settings::to_file_text(*parsed));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
