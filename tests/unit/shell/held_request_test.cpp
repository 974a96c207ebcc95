/*
 * Checks the two pieces that tell a main frame's document request from one made by a frame inside
 * the page. is_main_frame_document judges a single request by its destination, address and
 * redirect, while HeldAddresses keeps numbered holds by address until a request takes them. A take
 * removes its hold, so the order of calls within a test decides each result.
 */
#include "shell/core/held_request.h"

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
  // A named destination settles the answer by itself: an iframe asking for the page's own address
  // is still a frame. Without one, the request's address or the one it was redirected from must
  // equal the page's, fragments aside, so a redirect from /go counts while the page's address is
  // /go and not while it is /feed.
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

// The newest hold of an address goes to its next request; each hold serves one request; the
// page's holds go when the main frame commits another page.
TEST(HeldRequest, EachRequestTakesTheNewestHoldOfItsAddress) {
  held::HeldAddresses holds;
  holds.hold(1, "http://127.0.0.2:8710/a");
  holds.hold(2, "http://127.0.0.2:8710/b#top");
  holds.hold(3, "http://127.0.0.2:8710/a");
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/c"), std::nullopt);
  // Fragments count on neither side: /a#x takes hold 3, the newer of the two for /a, and /b takes
  // the one made for /b#top. Hold 1 is left for the next /a.
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/a#x"), 3u);
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/b"), 2u);
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/a"), 1u);
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/a"), std::nullopt);
  EXPECT_TRUE(holds.empty());

  holds.hold(4, "http://127.0.0.2:8710/a");
  holds.forget();
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/a"), std::nullopt);
}

TEST(HeldRequest, OnlyTheLatestHoldsAreKept) {
  held::HeldAddresses holds;
  // One hold more than the bound pushes out the first, so id 1 is gone while id 2 and the last id
  // remain.
  for (std::uint64_t id = 1; id <= held::kMaxHeld + 1; ++id) {
    holds.hold(id, "http://127.0.0.2:8710/" + std::to_string(id));
  }
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/1"), std::nullopt);
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/2"), 2u);
  EXPECT_EQ(holds.take("http://127.0.0.2:8710/" + std::to_string(held::kMaxHeld + 1)),
            held::kMaxHeld + 1);
}

}  // namespace
