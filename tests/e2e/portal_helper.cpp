// Desktop global-shortcut services for end-to-end tests, on the session bus:
//   portal_helper FILE   owns org.freedesktop.portal.Desktop and serves GlobalShortcuts. It
//                        writes "ready", then "bound ID TRIGGER" for each shortcut bound, to FILE,
//                        and lists the bound shortcuts in its answer, as a portal that grants them
//                        does; each line "press" or "release" appended to FILE.keys makes it send
//                        Activated or Deactivated for the last shortcut bound, as the portal does
//                        when the user holds and lets go of its key.
//   portal_helper --grants-none FILE  the same, but it answers BindShortcuts with success and an
//                        empty list, binding nothing: KDE's portal does so for a program that is
//                        not sandboxed (it has no application id there). It writes "asked ID".
//   portal_helper --silent FILE  owns the name and never answers anything: it writes "ready", then
//                        "asked MEMBER" for each call it leaves unanswered, to FILE.
//   portal_helper --kglobalaccel FILE  owns org.kde.kglobalaccel and serves the part of KDE's
//                        global-shortcut service a program uses: it writes "ready", then
//                        "registered COMPONENT NAME KEY" for each key it hands over and
//                        "unregistered COMPONENT NAME" for each one given back; FILE.keys lines
//                        send globalShortcutPressed or globalShortcutReleased from the component.
//   portal_helper --kglobalaccel-taken FILE  the same service where another program holds every
//                        key: setShortcut answers with the key 0, as KDE's does.
// Portal answers go back as the portal's do: through a Response signal on the Request object the
// caller derived from its own bus name and handle token, sent to the caller alone.
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

struct State {
  std::string file;
  std::size_t keys_read = 0;
  GDBusConnection* bus = nullptr;
  std::string client;  // the unique name of the caller that bound the shortcut
  std::string session;
  std::string shortcut;
  int sessions = 0;
  bool grants = true;     // the portal binds what it is asked for
  bool taken = false;     // kglobalaccel: every key is another program's
  std::string component;  // kglobalaccel: the component that holds the key
} state;

void append(const std::string& line) {
  std::ofstream(state.file, std::ios::app) << line << "\n";
}

std::string request_path(const std::string& sender, GVariant* options) {
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string escaped = sender.substr(1);
  std::ranges::replace(escaped, '.', '_');
  return std::string(kPath) + "/request/" + escaped + "/" + token;
}

void respond(const std::string& sender, const std::string& path, GVariant* results) {
  g_dbus_connection_emit_signal(state.bus, sender.c_str(), path.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", 0u, results), nullptr);
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  const std::string name(method);
  GVariantDict results;
  g_variant_dict_init(&results, nullptr);
  std::string path;
  if (name == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    path = request_path(sender, options);
    const gchar* session_token = "s";
    g_variant_lookup(options, "session_handle_token", "&s", &session_token);
    g_variant_unref(options);
    state.session =
        std::string(kPath) + "/session/" + std::to_string(++state.sessions) + "/" + session_token;
    g_variant_dict_insert(&results, "session_handle", "s", state.session.c_str());
  } else {  // BindShortcuts
    GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
    GVariant* options = g_variant_get_child_value(parameters, 3);
    path = request_path(sender, options);
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* details = nullptr;
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &details)) {
      const gchar* trigger = "";
      g_variant_lookup(details, "preferred_trigger", "&s", &trigger);
      if (state.grants) {
        state.shortcut = id;
        append("bound " + std::string(id) + " " + trigger);
        GVariantDict shown;
        g_variant_dict_init(&shown, nullptr);
        g_variant_dict_insert(&shown, "description", "s", id);
        g_variant_dict_insert(&shown, "trigger_description", "s", trigger);
        g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_dict_end(&shown));
      } else {
        append("asked " + std::string(id));
      }
      g_variant_unref(details);
    }
    g_variant_dict_insert_value(&results, "shortcuts", g_variant_builder_end(&bound));
    g_variant_unref(options);
    g_variant_unref(shortcuts);
    state.client = sender;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
  respond(sender, path, g_variant_dict_end(&results));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GError**, gpointer) {
  return g_variant_new_uint32(1);
}

// Each "press" (true) or "release" (false) line appended to FILE.keys since the last look.
std::vector<bool> new_key_lines() {
  std::ifstream in(state.file + ".keys");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() <= state.keys_read) return {};
  std::istringstream lines(text.substr(state.keys_read));
  state.keys_read = text.size();
  std::vector<bool> keys;
  for (std::string line; std::getline(lines, line);) keys.push_back(line == "press");
  return keys;
}

// Sends the key presses and releases the test asked for since the last look.
gboolean read_keys(gpointer) {
  if (state.client.empty()) return G_SOURCE_CONTINUE;
  for (const bool pressed : new_key_lines()) {
    g_dbus_connection_emit_signal(
        state.bus, state.client.c_str(), kPath, kInterface, pressed ? "Activated" : "Deactivated",
        g_variant_new("(ost@a{sv})", state.session.c_str(), state.shortcut.c_str(),
                      static_cast<guint64>(g_get_monotonic_time() / 1000),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
  }
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

// Owns `name`, serves the interface of `xml` at `path`, and sends the keys with `send_keys`.
int serve(const char* name, const char* path, const char* xml, const GDBusInterfaceVTable& vtable,
          GSourceFunc send_keys) {
  struct Served {
    const char* path;
    const char* xml;
    const GDBusInterfaceVTable* vtable;
    GMainLoop* loop;
  };
  static Served served{path, xml, &vtable, g_main_loop_new(nullptr, FALSE)};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer) {
        state.bus = bus;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(served.xml, nullptr);
        g_dbus_connection_register_object(bus, served.path, node->interfaces[0], served.vtable,
                                          nullptr, nullptr, nullptr);
        g_dbus_node_info_unref(node);
      },
      +[](GDBusConnection*, const gchar*, gpointer) { append("ready"); },
      +[](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(served.loop); }, nullptr,
      nullptr);
  g_timeout_add(50, send_keys, nullptr);
  g_main_loop_run(served.loop);
  return 1;
}

// Swallows every call made to this connection before GDBus could answer it (even the properties
// it would answer on its own): the caller waits for its own time-out.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      std::string(g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "") ==
          "org.freedesktop.DBus") {
    return message;
  }
  append(std::string("asked ") + g_dbus_message_get_member(message));
  g_object_unref(message);
  return nullptr;
}

int silent() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 2;
  g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) { append("ready"); },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}

// ---- KDE's global-shortcut service ----------------------------------------------------------

constexpr const char* kKdeXml = R"xml(<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="doRegister"><arg type="as" direction="in"/></method>
    <method name="setShortcut">
      <arg type="as" direction="in"/><arg type="ai" direction="in"/>
      <arg type="u" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="unregister">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
  </interface>
</node>)xml";

std::string component_path(const std::string& component) {
  std::string path = "/component/";
  for (const char c : component) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

void on_kde_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer) {
  const std::string name(method);
  if (name == "doRegister") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "setShortcut") {
    const gchar** action = nullptr;
    GVariantIter* keys = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(^a&saiu)", &action, &keys, &flags);
    GVariantBuilder held;
    g_variant_builder_init(&held, G_VARIANT_TYPE("ai"));
    for (gint32 key = 0; g_variant_iter_next(keys, "i", &key);) {
      g_variant_builder_add(&held, "i", state.taken ? 0 : key);
      if (state.taken || g_strv_length(const_cast<gchar**>(action)) < 2) continue;
      state.component = action[0];
      state.shortcut = action[1];
      state.client = sender;
      append("registered " + state.component + " " + state.shortcut + " " + std::to_string(key));
    }
    g_variant_iter_free(keys);
    g_free(action);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &held));
  } else {  // unregister
    const gchar* component = nullptr;
    const gchar* shortcut = nullptr;
    g_variant_get(parameters, "(&s&s)", &component, &shortcut);
    append("unregistered " + std::string(component) + " " + shortcut);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  }
}

// Sends the presses and releases the test asked for, from the component's object, to everyone
// (as KDE's service does).
gboolean read_kde_keys(gpointer) {
  if (state.component.empty()) return G_SOURCE_CONTINUE;
  for (const bool pressed : new_key_lines()) {
    g_dbus_connection_emit_signal(
        state.bus, nullptr, component_path(state.component).c_str(),
        "org.kde.kglobalaccel.Component",
        pressed ? "globalShortcutPressed" : "globalShortcutReleased",
        g_variant_new("(ssx)", state.component.c_str(), state.shortcut.c_str(),
                      static_cast<gint64>(g_get_monotonic_time() / 1000)),
        nullptr);
  }
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

int kglobalaccel() {
  static const GDBusInterfaceVTable vtable{on_kde_method, nullptr, nullptr, {}};
  return serve("org.kde.kglobalaccel", "/kglobalaccel", kKdeXml, vtable, read_kde_keys);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (argc == 3) state.file = argv[2];
  if (mode == "--silent") return silent();
  if (mode == "--kglobalaccel" || mode == "--kglobalaccel-taken") {
    state.taken = mode == "--kglobalaccel-taken";
    return kglobalaccel();
  }
  state.grants = mode != "--grants-none";
  if (argc != 2 && mode != "--grants-none") {
    std::fprintf(stderr,
                 "usage: portal_helper [--silent | --grants-none | --kglobalaccel | "
                 "--kglobalaccel-taken] FILE\n");
    return 2;
  }
  if (argc == 2) state.file = argv[1];
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  return serve("org.freedesktop.portal.Desktop", kPath, kXml, vtable, read_keys);
}
