#include "shell/linux/main_thread.h"

#include <glib.h>

#include <thread>

namespace shell::gtk {
namespace {

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

}  // namespace

void mark_main_thread() {
  main_thread_id() = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id();
}

void post_to_main(std::function<void()> task) {
  // GLib owns the copy until the source runs or is destroyed; free_task releases it. Always a
  // later turn of the loop, also on the main thread: a task posted from inside a callback must
  // not run (and perhaps destroy the callback's object) before that callback returns.
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), free_task);
}

}  // namespace shell::gtk
