// The status a site page reports, as any JSON text: every member reads as a boolean or a count
// within its bound, and the title bar state built from it serialises to the nine members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "window/frame.h"
#include "window/page_values.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto status = nlohmann::json::parse(input, nullptr, false);
  if (status.is_discarded()) return 0;
  using namespace vesperia::page_values;

  vesperia::frame::TitlebarState state;
  state.signed_in = truthy(member(status, "signedIn"));
  state.plus = truthy(member(status, "plus"));
  state.lunas = clamped_count(member(status, "lunas"), 1'000'000'000'000);
  state.unread = static_cast<std::uint32_t>(clamped_count(member(status, "unread"), 999));
  require(*state.lunas <= 1'000'000'000'000 && state.unread <= 999);
  // The version text of an update is the only text in the state: any bytes must do.
  state.update = std::string(input);
  if (status.is_object()) {
    for (const auto& item : status.items()) {
      require(clamped_count(item.value(), 999) <= 999);
      (void)truthy(item.value());
    }
  }

  const auto text = vesperia::frame::titlebar_state_json(state);
  const auto again = nlohmann::json::parse(text, nullptr, false);
  require(again.is_object() && again.size() == 9);
  require(again["unread"] == state.unread && again["lunas"] == *state.lunas);
  return 0;
}
