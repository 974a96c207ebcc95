// The user's gestures in one web view: each press, key or touch the user gives the view counts
// once, however many requests the page makes from it. The engine says whether a request came
// from a gesture; this says whether that gesture is still the user's to give, so one click opens
// one window or hands one link to another program, never a page's burst of them.
#pragma once

#include <algorithm>
#include <cstdint>

namespace shell {

class UserGestures {
 public:
  // The user pressed a button, a key or the screen in the view.
  void input() { ++inputs_; }
  // The input the user gave last, 0 before any.
  std::uint64_t last_input() const { return inputs_; }

  // Whether a request the engine reports as the user's (`engine_gesture`) comes from an input
  // no earlier request took.
  bool fresh(bool engine_gesture) const { return engine_gesture && inputs_ > used_; }
  // A window or a hand-off took the gesture of every input so far.
  void use() { used_ = inputs_; }

  // The same for a request judged later than it was made, with the input that led to it
  // (0 for none): still fresh when nothing took that input meanwhile.
  bool fresh_since(std::uint64_t input) const { return input > used_; }
  void use_up_to(std::uint64_t input) { used_ = std::max(used_, input); }

 private:
  std::uint64_t inputs_ = 0;
  std::uint64_t used_ = 0;  // the last input a window or a hand-off took
};

}  // namespace shell
