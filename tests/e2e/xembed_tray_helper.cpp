// A system tray of the XEmbed kind for end-to-end tests, as an X11 panel's notification area is:
//   xembed_tray_helper FILE  takes the screen's _NET_SYSTEM_TRAY_Sn selection, announces itself to
//                            the clients on the root window (MANAGER), and embeds each icon that
//                            asks to dock in its window titled "Bandeja de prueba"; appends
//                            "ready", then "docked" for each icon embedded, to FILE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK

std::string output_file;
GtkWidget* icons = nullptr;  // the box the icons are embedded in
Atom opcode_atom = 0;

void note(const char* line) {
  std::ofstream(output_file, std::ios::app) << line << "\n";
}

void dock(Window icon) {
  GtkWidget* socket = gtk_socket_new();
  g_signal_connect(socket, "plug-added", G_CALLBACK(+[](GtkSocket*, gpointer) { note("docked"); }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(icons), socket, TRUE, TRUE, 0);
  gtk_widget_show(socket);
  gtk_socket_add_id(GTK_SOCKET(socket), icon);
}

// The icons' requests come as client messages to the selection owner's window.
GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(raw);
  if (event->type != ClientMessage || event->xclient.message_type != opcode_atom) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->xclient.data.l[1] == kRequestDock) {
    dock(static_cast<Window>(event->xclient.data.l[2]));
  }
  return GDK_FILTER_REMOVE;
}

int serve(const std::string& file) {
  output_file = file;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bandeja de prueba");
  gtk_window_set_default_size(GTK_WINDOW(window), 48, 48);
  icons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), icons);
  gtk_widget_show_all(window);

  GdkWindow* manager = gtk_widget_get_window(window);
  Display* display = GDK_WINDOW_XDISPLAY(manager);
  const Window manager_id = GDK_WINDOW_XID(manager);
  const int screen = DefaultScreen(display);
  const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selection_name.c_str(), False);
  opcode_atom = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const guint32 time = gdk_x11_get_server_time(manager);

  const long horizontal = 0;
  XChangeProperty(display, manager_id, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False),
                  XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&horizontal), 1);
  gdk_window_add_filter(manager, on_event, nullptr);
  XSetSelectionOwner(display, selection, manager_id, time);
  if (XGetSelectionOwner(display, selection) != manager_id) {
    std::fprintf(stderr, "another system tray holds %s\n", selection_name.c_str());
    return 2;
  }
  // Clients already waiting for a tray hear of this one from the root window.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = RootWindow(display, screen);
  announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = time;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager_id);
  XSendEvent(display, RootWindow(display, screen), False, StructureNotifyMask, &announce);
  XFlush(display);
  note("ready");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xembed_tray_helper FILE\n");
    return 64;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  return serve(argv[1]);
}
