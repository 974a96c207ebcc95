/*
 * Gives each of three signals a GLib source on the default main context, whose callback passes the
 * signal's name to `on_signal_`.
 */
#include "shell/linux/end_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace shell::gtk {

EndSignals::EndSignals(std::function<void(const char* name)> on_signal)
    : on_signal_(std::move(on_signal)) {
  constexpr std::array<std::pair<int, const char*>, 3> kSignals{
      {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    auto& watch = watches_[i];
    // The callback reaches this object through raw pointers, so neither it nor its `watches_` may
    // move while the sources are attached.
    watch.owner = this;
    watch.name = kSignals[i].second;
    watch.source.reset(g_unix_signal_source_new(kSignals[i].first));
    g_source_set_callback(
        watch.source.get(),
        +[](gpointer data) -> gboolean {
          const auto* caught = static_cast<Watch*>(data);
          caught->owner->on_signal_(caught->name);
          // Keeps the source for the next signal; G_SOURCE_REMOVE would end the watch after one.
          return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);
    g_source_attach(watch.source.get(), nullptr);
  }
}

}  // namespace shell::gtk
