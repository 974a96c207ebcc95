// Stands in for GNOME's session at login: reads the autostart entry named on the command line
// with GLib's desktop-entry reader, as the session does, and exits with 0 when it would start
// it, 1 when not.
#include <gio/gdesktopappinfo.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(argv[1]);
  if (!info) return 1;
  constexpr const char* kEnabled = "X-GNOME-Autostart-enabled";
  const bool starts =
      !g_desktop_app_info_get_is_hidden(info) && (!g_desktop_app_info_has_key(info, kEnabled) ||
                                                  g_desktop_app_info_get_boolean(info, kEnabled));
  g_object_unref(info);
  return starts ? 0 : 1;
}
