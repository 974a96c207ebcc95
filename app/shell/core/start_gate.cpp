/*
 * Holds start callbacks until the gate opens, then runs them in queue order; it never closes
 * again.
 */
#include "shell/core/start_gate.h"

#include <utility>

#include "shell/core/page_address.h"

namespace shell {

bool StartGate::wait(std::function<void()> start) {
  if (open_) return false;
  waiting_.push_back(std::move(start));
  return true;
}

bool StartGate::limit_due() {
  if (open_ || !load_started_ || waiting_.empty() || limit_armed_) return false;
  limit_armed_ = true;
  return true;
}

void StartGate::page_committed(std::string_view url) {
  if (!is_asset_page(url)) open();
}

void StartGate::open() {
  if (open_) return;
  // Set before the callbacks run, so one that calls wait() or open() finds the gate open.
  open_ = true;
  for (auto& start : std::exchange(waiting_, {})) start();
}

}  // namespace shell
