/*
 * Takes a picture of the whole Wayland screen by running weston-screenshooter with the session's
 * environment and loading the PNG it leaves behind. Each call gets its own numbered folder, so
 * whatever file turns up there belongs to this call.
 */
#include "wayland.h"

#include <chrono>
#include <filesystem>

#include "process.h"
#include "session.h"

namespace e2e {

Result<Image> wayland_screenshot(const Session& session) {
  if (!session.is_wayland()) return Error{"the session has no Wayland compositor"};
  // The screenshooter writes wayland-screenshot-<time>.png into its working folder.
  static int count = 0;
  const auto folder = session.folder() / ("screenshot-" + std::to_string(++count));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"cannot create " + folder.string() + ": " + error.message()};
  const auto logs = session.new_log_paths("weston-screenshooter");
  auto shooter = Process::spawn(SpawnOptions{.argv = {"weston-screenshooter"},
                                             .env = session.env(),
                                             .working_directory = folder,
                                             .stdout_path = logs.stdout_path,
                                             .stderr_path = logs.stderr_path,
                                             .inherited_fd = std::nullopt});
  if (!shooter) return Error{shooter.error()};
  const auto code = shooter->wait_exit(std::chrono::seconds(20));
  if (code != 0) return Error{"weston-screenshooter failed: " + shooter->stderr_text()};
  // The file name holds a time, so the first entry is taken instead of a known name. If the folder
  // cannot be listed, the loop has no entries and the error below is returned.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    auto image = Image::load_png(entry.path());
    // Goes after loading, which needs the file.
    std::filesystem::remove_all(folder, error);
    if (!image) return Error{"unreadable screenshot"};
    return *image;
  }
  return Error{"weston-screenshooter wrote no picture"};
}

}  // namespace e2e
