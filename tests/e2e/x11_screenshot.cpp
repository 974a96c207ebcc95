// Saves a PNG of a top-level window, found by title, on the display named by $DISPLAY.
// Usage: x11_screenshot OUT.png TITLE
#include <cstdio>
#include <cstdlib>

#include "support/e2e.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_screenshot OUT.png TITLE\n");
    return 2;
  }
  const char* name = std::getenv("DISPLAY");
  auto display = e2e::Display::open(name ? name : "", "");
  if (!display) {
    std::fprintf(stderr, "x11_screenshot: %s\n", display.error().c_str());
    return 1;
  }
  auto window = display->wait_for_window(std::string_view(argv[2]), 10s);
  if (!window) {
    std::fprintf(stderr, "x11_screenshot: no window titled %s\n", argv[2]);
    return 1;
  }
  auto shot = display->screenshot(*window);
  if (!shot || !shot->save_png(argv[1])) {
    std::fprintf(stderr, "x11_screenshot: capture failed\n");
    return 1;
  }
  return 0;
}
