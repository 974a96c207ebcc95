// The desktop's side of the tray for end-to-end tests, over the session bus:
//   sni_helper watch FILE          a StatusNotifierWatcher; appends each registered item's
//                                  service name to FILE as a line
//   sni_helper silent FILE         takes the watcher's name and never answers; appends "asked"
//                                  to FILE for each registration it leaves unanswered
//   sni_helper flapping FILE       the same, but drops the name and takes it again every 200 ms
//   sni_helper activate SERVICE    the primary (left) click on the item
//   sni_helper menu SERVICE LABEL  chooses the menu entry with that label
//   sni_helper entries SERVICE     prints each entry as "label<TAB>toggle-state" (-1: none)
//   sni_helper kinds SERVICE       prints each entry as "label<TAB>type<TAB>toggle-type<TAB>
//                                  toggle-state", with the protocol's defaults filled in
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

std::string output_file;
bool answers = true;

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  if (!answers) {
    // Kept, unanswered: the caller waits for its own time-out.
    g_object_ref(invocation);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      std::ofstream(output_file, std::ios::app) << "asked\n";
    }
    return;
  }
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may name itself by a path on its own connection instead of by a bus name.
    std::ofstream(output_file, std::ios::app)
        << (service[0] == '/' ? std::string(sender) : std::string(service)) << "\n";
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError**, gpointer) {
  const std::string name(property);
  if (name == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  return nullptr;
}

int watch(const std::string& file) {
  output_file = file;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer data) {
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::ofstream(output_file, std::ios::app) << "ready\n";
      },
      +[](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, node, nullptr);
  g_main_loop_run(loop);
  return 0;
}

GDBusConnection* silent_bus = nullptr;
guint owner = 0;

void take_name() {
  owner = g_bus_own_name_on_connection(
      silent_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        static bool first = true;
        if (first) std::ofstream(output_file, std::ios::app) << "ready\n";
        first = false;
      },
      nullptr, nullptr, nullptr);
}

// A watcher that appears and never answers; a flapping one also drops and takes its name again
// every 200 ms, each time a new watcher to the items on the bus.
int silent(const std::string& file, bool flapping) {
  output_file = file;
  answers = false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  silent_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!silent_bus) return 2;
  g_dbus_connection_register_object(silent_bus, "/StatusNotifierWatcher", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  take_name();
  if (flapping) {
    g_timeout_add(
        200,
        +[](gpointer) -> gboolean {
          g_bus_unown_name(owner);
          take_name();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

GVariant* call(const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus(), service.c_str(), path.c_str(), interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s: %s\n", method, error->message);
    g_error_free(error);
  }
  return reply;
}

std::optional<std::string> menu_path(const std::string& service) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return path;
}

// Calls `visit(id, label, toggle_state, properties)` for each top-level entry of the menu.
template <class Visit>
bool each_entry(const std::string& service, const std::string& path, Visit visit) {
  GVariant* reply = call(service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return false;
  guint revision = 0;
  gint32 root_id = 0;
  GVariant* root_props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}av))", &revision, &root_id, &root_props, &children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(children, "v", &child)) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const gchar* label = "";
    gint32 state = -1;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "toggle-state", "i", &state);
    visit(id, std::string(label), state, props);
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  g_variant_unref(root_props);
  g_variant_unref(reply);
  return true;
}

int choose(const std::string& service, const std::string& label) {
  const auto path = menu_path(service);
  if (!path) return 2;
  std::optional<gint32> found;
  each_entry(service, *path, [&](gint32 id, const std::string& entry, gint32, GVariant*) {
    if (entry == label) found = id;
  });
  if (!found) {
    std::fprintf(stderr, "no entry \"%s\"\n", label.c_str());
    return 1;
  }
  GVariant* reply = call(service, *path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", *found, "clicked", g_variant_new_int32(0), 0u));
  if (!reply) return 2;
  g_variant_unref(reply);
  return 0;
}

int entries(const std::string& service) {
  const auto path = menu_path(service);
  if (!path) return 2;
  const bool listed =
      each_entry(service, *path, [](gint32, const std::string& label, gint32 state, GVariant*) {
        std::printf("%s\t%d\n", label.c_str(), state);
      });
  return listed ? 0 : 2;
}

// What a screen reader hears of each entry besides its label: separator or item, check box or
// not, checked or not.
int kinds(const std::string& service) {
  const auto path = menu_path(service);
  if (!path) return 2;
  const bool listed = each_entry(
      service, *path, [](gint32, const std::string& label, gint32 state, GVariant* props) {
        const gchar* type = "standard";
        const gchar* toggle = "";
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "toggle-type", "&s", &toggle);
        std::printf("%s\t%s\t%s\t%d\n", label.c_str(), type, toggle, state);
      });
  return listed ? 0 : 2;
}

int activate(const std::string& service) {
  GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0));
  if (!reply) return 2;
  g_variant_unref(reply);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "watch" && argc == 3) return watch(argv[2]);
  if (command == "silent" && argc == 3) return silent(argv[2], false);
  if (command == "flapping" && argc == 3) return silent(argv[2], true);
  if (command == "activate" && argc == 3) return activate(argv[2]);
  if (command == "menu" && argc == 4) return choose(argv[2], argv[3]);
  if (command == "entries" && argc == 3) return entries(argv[2]);
  if (command == "kinds" && argc == 3) return kinds(argv[2]);
  std::fprintf(stderr,
               "usage: sni_helper watch FILE | silent FILE | flapping FILE | activate SERVICE | "
               "menu SERVICE LABEL | entries SERVICE | kinds SERVICE\n");
  return 64;
}
