// The messages of the page command channel between the engine's web processes and the
// application. The command name travels as bytes, so a name with NUL in it arrives whole and
// matches no command; the arguments are JSON text, which never holds a raw NUL.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace shell::gtk::channel {

inline constexpr const char* kInvokeMessage = "shell.invoke";
inline constexpr const char* kReplyMessage = "shell.reply";
// (command bytes, JSON arguments, calling document's URL, called from the main frame)
inline constexpr const char* kInvokeFormat = "(ayssb)";

struct Invoke {
  std::string command;
  std::string args;
  std::string page_url;  // empty for a document whose origin is opaque
  bool main_frame = false;
};

inline GVariant* make_invoke(const std::string& command, const std::string& args,
                             const std::string& page_url, bool main_frame) {
  GVariant* name =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, command.data(), command.size(), 1);
  return g_variant_new("(@ayssb)", name, args.c_str(), page_url.c_str(), main_frame);
}

inline std::optional<Invoke> read_invoke(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kInvokeFormat))) return std::nullopt;
  GVariant* name = g_variant_get_child_value(params, 0);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(name, &size, 1));
  Invoke invoke;
  invoke.command.assign(bytes ? bytes : "", bytes ? size : 0);
  g_variant_unref(name);
  const char *args = nullptr, *url = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get_child(params, 1, "&s", &args);
  g_variant_get_child(params, 2, "&s", &url);
  g_variant_get_child(params, 3, "b", &main_frame);
  invoke.args = args;
  invoke.page_url = url;
  invoke.main_frame = main_frame != FALSE;
  return invoke;
}

}  // namespace shell::gtk::channel
