// Process names, paths and command lines are chosen by whoever starts a program: the rules that
// read them must take any bytes. Input: executable name, NUL, image path, NUL, first argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/activity.h"
#include "services/games.h"
#include "shell/os/process_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\0');
  const auto exe = input.substr(0, first);
  const auto rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const auto second = rest.find('\0');
  const std::string path(rest.substr(0, second));
  const std::string argument(second == std::string_view::npos ? rest : rest.substr(second + 1));

  const auto game = vesperia::games::game_of(exe, path);
  (void)vesperia::games::game_of(exe, std::nullopt);
  // Whatever comes out goes into a page script as JSON.
  (void)vesperia::activity::set_activity_call(game);

  shell::ProcessFacts facts;
  facts.exe_link = std::string(exe);
  facts.first_argument = [&] { return std::optional<std::string>(argument); };
  facts.working_folder = [&] { return std::optional<std::string>(path); };
  facts.kernel_name = [&] { return shell::kernel_name_of_stat(argument); };
  const auto entry = shell::describe_process(1234, facts);
  (void)vesperia::games::game_of(entry.executable, entry.image_path);
  facts.exe_link.reset();
  const auto other_users = shell::describe_process(1234, facts);
  (void)vesperia::games::game_of(other_users.executable, other_users.image_path,
                                 other_users.name_may_be_cut);
  return 0;
}
