#include "pulse.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "posix.h"
#include "session.h"
#include "wait.h"

namespace e2e {
namespace {

// The daemon's whole configuration: no defaults file is read (-n), so no module the host's
// sound server would load (devices, D-Bus, X11 bell, network) comes up here. The socket is
// loaded last, so a client that connects finds the tone already the default source.
std::string daemon_script(const std::filesystem::path& socket, int tone_hz) {
  return "load-module module-null-sink sink_name=salida\n"
         "load-module module-sine-source source_name=tono frequency=" +
         std::to_string(tone_hz) +
         "\n"
         "set-default-sink salida\n"
         "set-default-source tono\n"
         "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
         socket.string() + "\n";
}

bool accepts_clients(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = socket.string();
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.get() >= 0 &&
         ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

Result<SoundServer> SoundServer::start(const Session& session, const SoundServerOptions& options) {
  const auto folder = session.folder() / "pulse";
  std::error_code failed;
  std::filesystem::create_directories(folder / "runtime", failed);
  if (failed) return Error{"cannot make the sound server's folder: " + failed.message()};
  const auto socket = folder / "native";
  const auto script = folder / "default.pa";
  const auto client_config = folder / "client.conf";
  std::ofstream(script) << daemon_script(socket, options.tone_hz);
  std::ofstream(client_config) << "autospawn = no\n";

  // As root (CI) the daemon only warns; its runtime, state and cookie stay in its own folder.
  auto daemon = Process::start(session,
                               {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--log-target=stderr", "-F", script.string()},
                               {{"HOME", folder.string()},
                                {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                                {"XDG_CONFIG_HOME", folder.string()},
                                {"PULSE_RUNTIME_PATH", (folder / "runtime").string()},
                                {"PULSE_STATE_PATH", folder.string()},
                                {"PULSE_CLIENTCONFIG", client_config.string()}});
  if (!daemon) return Error{"cannot start pulseaudio: " + daemon.error()};
  const bool ready = wait_until([&] { return !daemon->running() || accepts_clients(socket); },
                                std::chrono::seconds(20));
  if (!ready || !daemon->running()) {
    return Error{"pulseaudio did not start: " + daemon->stderr_text()};
  }
  return SoundServer(std::move(*daemon), "unix:" + socket.string(), client_config);
}

Environment SoundServer::env() const {
  return {{"PULSE_SERVER", address_}, {"PULSE_CLIENTCONFIG", client_config_.string()}};
}

}  // namespace e2e
