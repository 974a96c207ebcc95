/*
 * Shows a tray icon by exporting a StatusNotifierItem and its menu on the session bus and
 * registering it with the desktop's watcher. Control runs as a chain of callbacks on the main
 * loop: get the bus, ask whether a watcher exists, export the item, register it, then report the
 * first answer through `on_first_answer`. After that a watch on the watcher's name drives later
 * registrations, spaced by a timer. The configuration stays the source for label, check state and
 * tooltip, so a menu built later starts from current values. Callbacks hold a plain pointer to the
 * tray, so its destructor has to stop them all.
 */
#include "sni_tray.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/dbus_call.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/os/process_list.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Registration passes only the bus name, so the item has to sit at this path, where hosts look for
// it.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, as the item's Menu property and as the path of the menu server; the two must agree
// or hosts find no menu.
constexpr const char* kMenuPath = "/MenuBar";
// The warnings about an unanswered call spell this limit out as 5 s, so they change along with it.
constexpr int kCallTimeoutMs = 5000;
// A watcher that keeps coming back is registered with at most once in this time.
constexpr gint64 kReregisterGapUs = 1'000'000;

// GDBus checks incoming calls against this description before they reach on_item_method or
// on_item_property. A property added here needs a branch in on_item_property, and export_item
// registers the first interface only.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Labels go to the desktop as they are: no mnemonics.
std::string without_mnemonics(const std::string& label) {
  // An underscore marks an access key in a dbusmenu label and a doubled one shows as itself, so
  // "save_as" goes out as "save__as".
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Nothing here waits for the bus: the desktop's watcher is asked, and answers, on the main loop,
// so a watcher that never answers costs a time-out, not a frozen window.
class DbusSniTray final : public SniTray {
 public:
  explicit DbusSniTray(SniTrayConfig config)
      : config_(std::move(config)), cancellable_(adopt(g_cancellable_new())) {}
  ~DbusSniTray() override;
  DbusSniTray(const DbusSniTray&) = delete;
  DbusSniTray& operator=(const DbusSniTray&) = delete;

  // Kept apart from the constructor so that the object is complete before a callback can reach it.
  void start();

  bool shown() const override { return registered_; }
  void show_text(const std::string& id, const std::string& text) override;
  void show_checked(const std::string& id, bool checked) override;

 private:
  static void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);

  void bus_arrived(GDBusConnection* bus, const GError* error);
  void watcher_looked_up(GVariant* reply);
  Status export_item();
  void withdraw_item();
  void register_with_watcher(std::function<void(const Status&)> done);
  void first_registration_done(const Status& registered);
  void register_again();
  void registration_answered(const Status& registered);
  void watch_for_watcher();
  void not_shown(const std::string& why);

  void report(TrayEvent event) const {
    if (config_.on_event) config_.on_event(event);
  }
  void chosen(const std::string& id) const {
    if (config_.on_menu) config_.on_menu(id);
  }
  // Without a `shown_elsewhere` callback the answer is false, and later watchers are registered
  // with as usual.
  bool shown_elsewhere() const { return config_.shown_elsewhere && config_.shown_elsewhere(); }
  GVariant* icon_pixmaps() const;
  void build_dbus_menu();
  void show_check(const MenuEntry& entry, DbusmenuMenuitem* item) const;

  // Kept for the tray's whole life: show_text and show_checked write into its menu, and the
  // property getter reads the tooltip and icon from it on each request.
  SniTrayConfig config_;
  // The menu's items while the item is exported, one per entry of config_.menu.
  std::vector<GObjectPtr<DbusmenuMenuitem>> menu_items_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  // Set by export_item and sent to the watcher; a later registration of the same export sends it
  // again.
  std::string bus_name_;
  guint name_request_ = 0;
  guint item_registration_ = 0;
  guint watcher_watch_ = 0;
  bool registered_ = false;  // a watcher has the item
  // Means that the next watcher to appear has to be told of the item. Set when the first lookup
  // finds none or when a watcher vanishes, cleared once on_watcher_appeared acts on it.
  bool watcher_lost_ = false;
  bool registering_ = false;      // a registration call is out
  bool register_wanted_ = false;  // a watcher came back meanwhile
  // Taken when the call is sent, not when it is answered, so a slow answer uses up part or all of
  // the gap.
  gint64 last_registration_ = 0;  // monotonic µs
  // Non-null exactly while a delayed registration is pending; register_again relies on that to
  // avoid a second timer.
  GSourcePtr retry_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
};

DbusSniTray::~DbusSniTray() {
  // Answers still on their way find nobody: their callbacks do not run once this is cancelled.
  g_cancellable_cancel(cancellable_.get());
  // The timer, the name watch and the exported object each carry a plain pointer to this tray, so
  // they go before the members do.
  retry_.reset();
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  withdraw_item();
}

void DbusSniTray::start() {
  get_session_bus(cancellable_.get(),
                  [this](GDBusConnection* bus, const GError* error) { bus_arrived(bus, error); });
}

void DbusSniTray::show_text(const std::string& id, const std::string& text) {
  // Runs through the whole menu without stopping at a match, so entries sharing an id all change.
  // Separators are skipped whatever their id.
  for (std::size_t i = 0; i < config_.menu.size(); ++i) {
    auto& entry = config_.menu[i];
    if (entry.kind == MenuEntry::Kind::Separator || entry.id != id) continue;
    // Stored even when no menu is exported, so that build_dbus_menu uses the new text later.
    entry.label = text;
    // `menu_items_` is empty until the item is exported and again after it is withdrawn; otherwise
    // its indexes match those of `config_.menu`.
    if (i < menu_items_.size()) {
      dbusmenu_menuitem_property_set(menu_items_[i].get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     without_mnemonics(text).c_str());
    }
  }
}

void DbusSniTray::show_checked(const std::string& id, bool checked) {
  for (std::size_t i = 0; i < config_.menu.size(); ++i) {
    auto& entry = config_.menu[i];
    if (entry.kind == MenuEntry::Kind::Separator || entry.id != id) continue;
    entry.checked = checked;
    if (i < menu_items_.size()) show_check(entry, menu_items_[i].get());
  }
}

void DbusSniTray::show_check(const MenuEntry& entry, DbusmenuMenuitem* item) const {
  // Only check entries were given a toggle type in build_dbus_menu. For others this returns early,
  // so a plain entry does not gain a check state.
  if (!dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE)) return;
  dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                     entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

void DbusSniTray::bus_arrived(GDBusConnection* bus, const GError* error) {
  if (!bus) {
    not_shown("no session bus (" + error_text(error) + ")");
    return;
  }
  // The callback only lends the connection, while the later calls, the name watch and the
  // withdrawal all need it, so the tray takes its own reference.
  bus_ = retain(bus);
  call_dbus(
      bus,
      {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), kCallTimeoutMs, cancellable_.get(),
      [this](GVariantPtr reply, const GError* failure) {
        if (timed_out(failure)) {
          log(LogLevel::Warn, kLogTarget, "the session bus did not answer in 5 s");
        }
        // A failed or timed-out lookup passes null here and is handled like a bus without a
        // watcher, so the start still gets its answer.
        watcher_looked_up(reply.get());
      });
}

void DbusSniTray::watcher_looked_up(GVariant* reply) {
  // Stays FALSE when there is no reply to read.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  if (!owned) {
    // Whichever watcher shows up from now on is a new one to register with.
    watcher_lost_ = true;
    not_shown("no StatusNotifierWatcher on the session bus");
    return;
  }
  if (auto exported = export_item(); !exported) {
    // export_item may fail after it has requested the bus name; withdrawing gives that back, so a
    // later attempt starts from nothing.
    withdraw_item();
    not_shown("the StatusNotifierWatcher refused the item (" + exported.error().message + ")");
    return;
  }
  register_with_watcher([this](const Status& registered) { first_registration_done(registered); });
}

void DbusSniTray::first_registration_done(const Status& registered) {
  if (!registered) {
    withdraw_item();
    not_shown("the StatusNotifierWatcher refused the item (" + registered.error().message + ")");
    return;
  }
  // Set before the callback runs, so that shown() already answers true inside it.
  registered_ = true;
  watch_for_watcher();
  if (config_.on_first_answer) config_.on_first_answer({});
}

void DbusSniTray::not_shown(const std::string& why) {
  // Watching goes on after a failure, which is how the icon can still appear later. Without a bus
  // there is nothing to watch and this does nothing.
  watch_for_watcher();
  if (config_.on_first_answer) config_.on_first_answer(make_error(why));
}

// A desktop whose panel restarts gets a new watcher, which must hear of the item again; one whose
// panel starts after the app gets its first, which shows the icon at last.
void DbusSniTray::watch_for_watcher() {
  // At most one watch per tray; a second would report each watcher twice.
  if (watcher_watch_ || !bus_) return;
  watcher_watch_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void DbusSniTray::on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                 gpointer self) {
  auto* tray = static_cast<DbusSniTray*>(self);
  const std::string_view name(method);
  // Answers before the event is reported, so the host does not wait for the app's handler. Scroll
  // gets this empty answer too, but no event.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  using E = TrayEvent;
  // A host calls Activate for the primary (left) click, SecondaryActivate for the middle one;
  // ContextMenu only when it shows no menu of its own, which ours always offers.
  if (name == "Activate") {
    // The host reports a finished click with no separate press, hence a single Up event. The
    // coordinates it sends are not passed on.
    tray->report({E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  } else if (name == "SecondaryActivate") {
    tray->report({E::Kind::Click, E::Button::Middle, E::ButtonState::Up});
  } else if (name == "ContextMenu") {
    tray->report({E::Kind::Click, E::Button::Right, E::ButtonState::Up});
  }
}

GVariant* DbusSniTray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* property, GError**, gpointer self) {
  const auto* tray = static_cast<DbusSniTray*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  // Each read takes the value from `config_`, and GDBus takes over the floating variant that is
  // returned.
  if (name == "Id") return g_variant_new_string(tray->config_.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->config_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return tray->icon_pixmaps();
  if (name == "ToolTip") {
    // The "@" takes a finished variant as it is; the pixmaps are built anew for this property
    // rather than shared with IconPixmap.
    return g_variant_new("(s@a(iiay)ss)", "", tray->icon_pixmaps(), tray->config_.tooltip.c_str(),
                         "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Each property declared in kItemXml has a branch above, and GDBus turns away reads of
  // undeclared ones itself.
  return nullptr;
}

GVariant* DbusSniTray::icon_pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // With no callback or no images the result is an empty array, which still has the declared type.
  if (config_.icon_images) {
    for (const auto& image : config_.icon_images()) {
      // The variant copies the pixel bytes, so the images may go away as soon as the loop ends.
      g_variant_builder_add(
          &builder, "(ii@ay)", image.width, image.height,
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1));
    }
  }
  return g_variant_builder_end(&builder);
}

void DbusSniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<DbusSniTray*>(self);
  // The first report is the watcher the item registered with (or was refused by); an icon the
  // fallback shows stays there.
  if (!tray->watcher_lost_ || tray->shown_elsewhere()) return;
  // Cleared before registering, so that the same watcher is not registered with twice for one
  // appearance.
  tray->watcher_lost_ = false;
  tray->register_again();
}

void DbusSniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  // `registered_` stays as it was: once the icon has been shown, the next registration counts as a
  // renewal and on_shown_late is not called for it.
  static_cast<DbusSniTray*>(self)->watcher_lost_ = true;
}

// A watcher that comes and goes quickly gets one registration at a time, at most one a second,
// and the last comer is always registered with.
void DbusSniTray::register_again() {
  // With a call out, its answer handler sees the flag and registers once more. With a timer
  // pending, the timer's own registration already covers the newcomer. Several watchers arriving
  // meanwhile thus end in one registration.
  if (registering_ || retry_) {
    register_wanted_ = true;
    return;
  }
  // Time left of the one-second gap. If the last call went out 300 ms ago, 700000 µs remain and
  // the timer is set to 701 ms; after 1.2 s the value is negative and registration goes ahead at
  // once.
  const gint64 wait_us = last_registration_ + kReregisterGapUs - g_get_monotonic_time();
  if (wait_us > 0) {
    // Division drops the fraction, so the added millisecond keeps the timer from firing before the
    // gap is over: 400 µs becomes 1 ms, not 0.
    GSource* timer = g_timeout_source_new(static_cast<guint>(wait_us / 1000 + 1));
    g_source_set_callback(
        timer,
        +[](gpointer self) -> gboolean {
          auto* tray = static_cast<DbusSniTray*>(self);
          // Has to come before register_again, which would otherwise take the timer for a pending
          // one and only set the flag.
          tray->retry_.reset();
          tray->register_wanted_ = false;
          tray->register_again();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, nullptr);
    // Attaching gave the main context its own reference; ours goes to `retry_`, whose deleter also
    // detaches the source if the tray dies first.
    retry_.reset(timer);
    return;
  }
  register_wanted_ = false;
  // Zero when no watcher was there at the start or when an earlier attempt was withdrawn.
  // Otherwise the existing object, name and menu are registered again unchanged.
  if (!item_registration_) {
    if (auto exported = export_item(); !exported) {
      withdraw_item();
      registration_answered(exported);
      return;
    }
  }
  register_with_watcher([this](const Status& registered) {
    registration_answered(registered);
    // A watcher that appeared during the call may not have received it, so it gets a registration
    // of its own, again subject to the gap.
    if (register_wanted_) register_again();
  });
}

void DbusSniTray::registration_answered(const Status& registered) {
  // With an icon already up, here or through the fallback, the app has nothing new to learn, so a
  // failure is only logged.
  if (registered_ || shown_elsewhere()) {
    if (!registered) {
      log(LogLevel::Warn, kLogTarget,
          "tray icon not registered again: " + registered.error().message);
    }
    return;
  }
  if (!registered) {
    log(LogLevel::Warn, kLogTarget, "tray icon not registered: " + registered.error().message);
    return;
  }
  // Reached at most once, since the check above returns when this is set; on_shown_late therefore
  // comes at most once.
  registered_ = true;
  if (config_.on_shown_late) config_.on_shown_late();
}

void DbusSniTray::register_with_watcher(std::function<void(const Status&)> done) {
  // Must be set before the call, so that a watcher appearing meanwhile is noted and not registered
  // with in parallel.
  registering_ = true;
  last_registration_ = g_get_monotonic_time();
  // The watcher's interface has the same name as its bus name, hence the constant appears twice.
  call_dbus(bus_.get(), {kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem"},
            g_variant_new("(s)", bus_name_.c_str()), nullptr, kCallTimeoutMs, cancellable_.get(),
            [this, done = std::move(done)](GVariantPtr reply, const GError* error) {
              // Cleared before `done` runs, because `done` may call register_again, which would
              // only set the flag while a call counts as out.
              registering_ = false;
              if (reply) {
                done({});
                return;
              }
              if (timed_out(error)) {
                log(LogLevel::Warn, kLogTarget, "the StatusNotifierWatcher did not answer in 5 s");
                done(make_error("the watcher did not answer"));
                return;
              }
              done(make_error(error_text(error)));
            });
}

Status DbusSniTray::export_item() {
  // Counts exports across the whole process, so each gets a fresh name: in process 4242 the first
  // is "org.kde.StatusNotifierItem-4242-1", and an export after a withdrawal ends in "-2".
  static std::atomic<int> count = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(current_process_id()) + "-" +
              std::to_string(++count);
  // The name request is sent before the registration below, and the bus handles one
  // connection's messages in order: the watcher finds the name owned.
  name_request_ =
      g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  GError* raw = nullptr;
  auto* node = g_dbus_node_info_new_for_xml(kItemXml, &raw);
  // `raw` is null unless parsing failed, and that case returns below. The registration can
  // therefore reuse it, and `error` takes over whatever it leaves.
  GErrorPtr error(raw);
  if (!node) return make_error(error ? error->message : "bad interface description");
  // The third entry, the property setter, is null because kItemXml declares its properties as
  // read-only.
  static const GDBusInterfaceVTable vtable{on_item_method, on_item_property, nullptr, {}};
  item_registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0],
                                                         &vtable, this, nullptr, &raw);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go whether or not it succeeded.
  g_dbus_node_info_unref(node);
  error.reset(raw);
  if (!item_registration_) return make_error(error ? error->message : "item not exported");
  build_dbus_menu();
  return {};
}

void DbusSniTray::withdraw_item() {
  // Also correct after a partial export or a second call: each handle is tested before use and
  // zeroed after, and a zero `item_registration_` tells register_again to export anew.
  menu_items_.clear();
  menu_server_.reset();
  menu_root_.reset();
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  item_registration_ = 0;
  if (name_request_) g_bus_unown_name(name_request_);
  name_request_ = 0;
}

void DbusSniTray::build_dbus_menu() {
  menu_root_ = adopt(dbusmenu_menuitem_new());
  menu_items_.clear();
  for (const auto& entry : config_.menu) {
    auto* child = dbusmenu_menuitem_new();
    // Separators get an item as well, or the indexes in `menu_items_` would drift from those in
    // `config_.menu`.
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL,
                                     without_mnemonics(entry.label).c_str());
      if (entry.kind == MenuEntry::Kind::Check) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
      }
      // The item gets its own copy of the id, freed together with it, so the handler does not
      // depend on the entry's string.
      auto* id = g_strdup(entry.id.c_str());
      g_signal_connect_data(
          child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
            auto* self = static_cast<DbusSniTray*>(g_object_get_data(G_OBJECT(data), "tray"));
            const char* chosen_id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(data), "id"));
            if (self && chosen_id) self->chosen(chosen_id);
          }),
          child, nullptr, GConnectFlags(0));
      g_object_set_data(G_OBJECT(child), "tray", this);
      g_object_set_data_full(G_OBJECT(child), "id", id, g_free);
      // Comes after the toggle type is set, since show_check ignores items without one.
      show_check(entry, child);
    }
    // `menu_items_` takes a reference here and the root takes one on append; the unref then drops
    // the one from creation, leaving these two as owners.
    menu_items_.push_back(retain(child));
    dbusmenu_menuitem_child_append(menu_root_.get(), child);
    g_object_unref(child);
  }
  menu_server_ = adopt(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
}

}  // namespace

std::unique_ptr<SniTray> start_sni_tray(SniTrayConfig config) {
  // Held by pointer because callbacks capture the tray's address. It is returned without waiting
  // for the desktop; destroying it cancels whatever is still under way.
  auto tray = std::make_unique<DbusSniTray>(std::move(config));
  tray->start();
  return tray;
}

}  // namespace shell::gtk
