#include "shell/linux/dbus_call.h"

#include <memory>
#include <utility>

namespace shell::gtk {
namespace {

// A cancelled owner may be gone: its callback must not run.
bool cancelled(GCancellable* cancellable, const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         (cancellable && g_cancellable_is_cancelled(cancellable));
}

struct PendingCall {
  GObjectPtr<GCancellable> cancellable;
  DbusReply done;
};

struct PendingBus {
  GObjectPtr<GCancellable> cancellable;
  std::function<void(GDBusConnection*, const GError*)> done;
};

}  // namespace

void call_dbus(GDBusConnection* bus, const DbusMethod& method, GVariant* parameters,
               const GVariantType* reply_type, int timeout_ms, GCancellable* cancellable,
               DbusReply done) {
  auto pending = std::make_unique<PendingCall>(PendingCall{retain(cancellable), std::move(done)});
  g_dbus_connection_call(
      bus, method.destination, method.path, method.interface, method.method, parameters, reply_type,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (cancelled(call->cancellable.get(), error.get())) return;
        call->done(std::move(reply), error.get());
      },
      pending.release());
}

void get_session_bus(GCancellable* cancellable,
                     std::function<void(GDBusConnection* bus, const GError* error)> done) {
  auto pending = std::make_unique<PendingBus>(PendingBus{retain(cancellable), std::move(done)});
  g_bus_get(
      G_BUS_TYPE_SESSION, cancellable,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingBus> request(static_cast<PendingBus*>(data));
        GError* raw = nullptr;
        auto bus = adopt(g_bus_get_finish(result, &raw));
        GErrorPtr error(raw);
        if (cancelled(request->cancellable.get(), error.get())) return;
        request->done(bus.get(), error.get());
      },
      pending.release());
}

bool timed_out(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown D-Bus error";
}

}  // namespace shell::gtk
