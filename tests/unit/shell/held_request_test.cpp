#include "shell/gtk/held_request.h"

#include <gtest/gtest.h>

namespace {

namespace held = shell::gtk::held;

TEST(HeldRequest, TellsTheMainFramesDocumentFromAFramesRequest) {
  using std::nullopt;
  struct Case {
    const char* what;
    std::optional<std::string_view> fetch_dest;
    const char* uri;
    const char* page_uri;
    std::optional<std::string_view> redirected_from;
    bool main_frame;
  };
  const char* page = "http://127.0.0.1:8710/feed";
  const char* other = "http://other.example/reset?token=1";
  const Case cases[] = {
      // Secure and loopback addresses: the engine names the destination.
      {"main frame", "document", "http://127.0.0.2:8710/x", "http://127.0.0.2:8710/x", nullopt,
       true},
      {"frame inside the page", "iframe", "http://127.0.0.2:8710/x", page, nullopt, false},
      {"frame asking for the page's own address", "iframe", page, page, nullopt, false},
      {"main frame redirected", "document", "https://other.example/", page, page, true},
      // Other addresses: the page's address is the document's while the main frame loads it.
      {"main frame, plain http", nullopt, other, other, nullopt, true},
      {"fragment", nullopt, "http://other.example/a#b", "http://other.example/a", nullopt, true},
      {"frame, plain http", nullopt, other, page, nullopt, false},
      {"main frame redirected to plain http", nullopt, other, "http://127.0.0.1:8710/go",
       "http://127.0.0.1:8710/go", true},
      {"frame redirected to plain http", nullopt, other, page, "http://127.0.0.1:8710/go", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(held::is_main_frame_document(c.fetch_dest, c.uri, c.page_uri, c.redirected_from),
              c.main_frame)
        << c.what;
  }
}

TEST(HeldRequest, OnlyAStandInCarriesAnId) {
  EXPECT_EQ(held::held_marker_id(held::held_marker(0)), 0u);
  EXPECT_EQ(held::held_marker_id(held::held_marker(18446744073709551615u)), 18446744073709551615u);
  for (const char* uri :
       {"data:text/html;shell-held=,", "data:text/html;shell-held=12",
        "data:text/html;shell-held=1x,", "data:text/html;shell-held=-1,",
        "data:text/html;shell-held=99999999999999999999,",
        "http://127.0.0.1:8710/data:text/html;shell-held=1,", "data:text/html,"}) {
    EXPECT_EQ(held::held_marker_id(uri), std::nullopt) << uri;
  }
}

}  // namespace
