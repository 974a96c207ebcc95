// A PulseAudio sound server of the test's own: a silent output (a null sink) and a microphone
// that plays a steady tone (a sine source), at a socket in the session's folder. Programs reach
// it through env(), never the host's sound server; it stops when this object is destroyed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "process.h"
#include "result.h"

namespace e2e {

class Session;

struct SoundServerOptions {
  int tone_hz = 440;
};

class SoundServer {
 public:
  // Starts the daemon and returns once it accepts clients.
  static Result<SoundServer> start(const Session& session, const SoundServerOptions& options = {});

  // "unix:/path/to/socket", as PULSE_SERVER takes it.
  const std::string& address() const { return address_; }
  // What a program needs to use this server alone: PULSE_SERVER, and a client configuration
  // that never starts a daemon of its own.
  Environment env() const;

 private:
  SoundServer(Process daemon, std::string address, std::filesystem::path client_config)
      : daemon_(std::move(daemon)),
        address_(std::move(address)),
        client_config_(std::move(client_config)) {}

  Process daemon_;
  std::string address_;
  std::filesystem::path client_config_;
};

}  // namespace e2e
