#include "single_instance.h"

#include <string_view>

#include "../log.h"
#include "activation.h"

namespace shell::gtk {
namespace {

// A later launch's arguments travel as one argument that GApplication's own option parsing
// leaves alone (it would drop "--" and act on "--gapplication-service" or "--help"), so the
// running instance reads exactly what the first launch would have read.
constexpr std::string_view kArgsMarker = "shell-args:";
// The activation token the desktop gave the later launch follows as a third argument, so the
// running instance may bring its window forward.
constexpr std::string_view kTokenMarker = "shell-activation:";

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/' || c == ':' || c == '_' || c == '~';
}

std::string encode_args(const std::vector<std::string>& args) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kArgsMarker);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    for (const char c : args[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (plain(byte)) {
        out += c;
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::string>> decode_args(std::string_view text) {
  if (!text.starts_with(kArgsMarker)) return std::nullopt;
  text.remove_prefix(kArgsMarker.size());
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      args.emplace_back();
    } else if (text[i] != '%') {
      args.back() += text[i];
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      args.back() += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return args;
}

}  // namespace

std::optional<int> SingleInstance::claim(const std::string& identifier,
                                         const std::vector<std::string>& args) {
  if (!g_application_id_is_valid(identifier.c_str())) return std::nullopt;
  application_ = adopt(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);

  GError* raw_error = nullptr;
  const bool registered = g_application_register(application_.get(), nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (!registered) {
    // Without a session bus every launch runs on its own.
    log(LogLevel::Warn, "shell", std::string("single instance unavailable: ") + error->message);
    return std::nullopt;
  }
  if (!g_application_get_is_remote(application_.get())) return std::nullopt;

  // A later launch: the running instance gets the command line and answers with the exit code.
  std::string program = args.empty() ? std::string() : args.front();
  std::string packed = encode_args(args);
  std::string token = std::string(kTokenMarker) + launch_activation_token();
  char* argv[] = {program.data(), packed.data(), token.data(), nullptr};
  return g_application_run(application_.get(), 3, argv);
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                    gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  // Only our own launches reach this name; anything else is taken as it came.
  if (args.size() == 3 && std::string_view(args[2]).starts_with(kTokenMarker)) {
    const auto token = args[2].substr(kTokenMarker.size());
    remember_activation_token(token);
    // A launch with a token is the desktop's: it brings the program forward.
    if (!token.empty()) note_brought_forward();
    args.pop_back();
  }
  if (args.size() == 2) {
    if (auto unpacked = decode_args(args[1])) args = std::move(*unpacked);
  }
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (self->handler_) self->handler_(args, cwd ? cwd : "");
  return 0;
}

}  // namespace shell::gtk
