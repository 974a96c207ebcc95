// Moving work onto the GTK thread: GTK and WebKit objects may only be touched there.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace shell::gtk {

void mark_main_thread();
bool on_main_thread();
// Queues the task for the main loop.
void post_to_main(std::function<void()> task);

// Runs `fn` on the main thread and returns its result, waiting when called from another thread.
template <class F>
auto call_on_main(F fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

}  // namespace shell::gtk
