// When a web view's painting moves from the processor to the graphics processor
// (WebViewConfig::Painting::ProcessorUntilRemotePage).
#pragma once

#include <string_view>

#include "shell/api/shell.h"
#include "shell/core/page_address.h"

namespace shell {

// Once a navigation away from the application's pages is allowed, before the page it leads to
// exists, so that page is composited from its first paint: a page whose compositing changes
// under it may lose keys the user types meanwhile.
inline bool painting_moves_for(WebViewConfig::Painting painting, std::string_view url) {
  return painting == WebViewConfig::Painting::ProcessorUntilRemotePage && !is_asset_page(url);
}

}  // namespace shell
