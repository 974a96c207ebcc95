#include "single_instance.h"

#include "../log.h"

namespace shell::gtk {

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
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return g_application_run(application_.get(), static_cast<int>(args.size()), argv.data());
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                    gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (self->handler_) self->handler_(args, cwd ? cwd : "");
  return 0;
}

}  // namespace shell::gtk
