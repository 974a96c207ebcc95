// The wait of web views that start after another one (WebViewConfig::start_after): they are
// made once that view shows its first page from outside the application's assets, when its
// engine process ends, or, should it stay on its own pages, a while after its first load
// started (kStartAfterLimit). The backend owns the timer; this says when to arm it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace shell {

class StartGate {
 public:
  // Queues `start` for the opening and returns true; false once the gate is open, when the
  // caller starts its view at once.
  bool wait(std::function<void()> start);
  // The leading view's first load started.
  void load_started() { load_started_ = true; }
  // True once, when the limit's timer should start now: the first load started and someone
  // waits. Asked after wait() and load_started().
  bool limit_due();
  // The leading view committed a page.
  void page_committed(std::string_view url);
  // Starts every waiting view, once; from the limit's timer or when the engine process ended.
  void open();
  bool is_open() const { return open_; }

 private:
  bool open_ = false;
  bool load_started_ = false;
  bool limit_armed_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace shell
