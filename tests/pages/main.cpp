// The page tests' entry: starts the host (display, dev site, GTK) for the whole run, and stops it
// after the last test.
#include <gtest/gtest.h>

#include <iostream>

#include "page_host.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  auto host = pages::Host::start();
  if (!host) {
    std::cerr << "page host: " << host.error() << '\n';
    return 1;
  }
  return RUN_ALL_TESTS();
}
