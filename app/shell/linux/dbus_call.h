// D-Bus without waiting: method calls and the session bus connection, each answered on the main
// loop, never after the caller's cancellable is cancelled (which an owner does as it goes away).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

// The reply, or null and the error (a timed-out call gives G_IO_ERROR_TIMED_OUT).
using DbusReply = std::function<void(GVariantPtr reply, const GError* error)>;

struct DbusMethod {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
};

// Sends the call at once (so calls from one connection reach the bus in order) and hands the
// answer to `done`. `parameters` may be floating; it is consumed.
void call_dbus(GDBusConnection* bus, const DbusMethod& method, GVariant* parameters,
               const GVariantType* reply_type, int timeout_ms, GCancellable* cancellable,
               DbusReply done);

// The session bus connection (shared process-wide, usually open already), or null and the error.
void get_session_bus(GCancellable* cancellable,
                     std::function<void(GDBusConnection* bus, const GError* error)> done);

bool timed_out(const GError* error);
std::string error_text(const GError* error);

}  // namespace shell::gtk
