#include <gtest/gtest.h>

#include <string>

#include "shell/qt/qt_channel.h"

namespace {

struct Case {
  const char* page_url;
  const char* document_origin;
  const char* judged_by;  // empty: no grant can match
};

// The command channel judges a call by the page's address only while the calling document's
// own origin agrees with it.
TEST(ChannelTest, ACallIsJudgedByThePageOnlyForTheDocumentItShows) {
  const Case cases[] = {
      {"http://127.0.0.1:8710/pruebas", "http://127.0.0.1:8710", "http://127.0.0.1:8710/pruebas"},
      {"https://vesperia.app/inicio", "https://vesperia.app", "https://vesperia.app/inicio"},
      {"https://vesperia.app:443/", "https://vesperia.app", "https://vesperia.app:443/"},
      {"asset://shell.invalid/index.html", "asset://shell.invalid",
       "asset://shell.invalid/index.html"},
      // A sandboxed document, whatever the page's address.
      {"http://127.0.0.1:8710/caja", "null", ""},
      // A document the page has left for another origin, host or port.
      {"http://127.0.0.1:8710/", "http://127.0.0.2:8710", ""},
      {"http://127.0.0.1:8710/", "http://127.0.0.1:8711", ""},
      {"https://vesperia.app/", "http://vesperia.app", ""},
      // Addresses with no origin of their own.
      {"data:text/html,<p>hola</p>", "null", ""},
      {"about:blank", "null", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::qt::calling_document_url(c.page_url, c.document_origin), c.judged_by)
        << c.page_url << " from " << c.document_origin;
  }
}

}  // namespace
