// HTTPS GET through libcurl for the updater: a size cap, a minimum rate, timeouts, cancellation,
// and a redirect policy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell::updater {

struct Origin {
  std::string scheme, host;
  long port = 0;
  bool operator==(const Origin&) const = default;
};

// The scheme, host and port of an absolute http or https URL.
Result<Origin> origin_of(std::string_view url);

// https anywhere; plain http only when allowed, and then only to a loopback host.
Status check_url(std::string_view url, bool allow_loopback_http);

// Which redirects are followed; every target must pass check_url as well.
enum class Redirects {
  SameOrigin,  // only within the origin first asked
  Anywhere,    // to any URL check_url allows (for files whose signature is checked)
};

struct GetOptions {
  std::string accept;
  std::string user_agent;
  // An answer longer than this, or than its own Content-Length, fails.
  std::size_t max_bytes = 0;
  std::chrono::seconds connect_timeout{30};
  // Fewer than min_rate bytes a second over each stall_window in turn from the start fails,
  // so a drip of a few bytes cannot keep a transfer alive.
  std::chrono::milliseconds stall_window{std::chrono::seconds(30)};
  std::size_t min_rate = 1024;
  std::chrono::seconds total_timeout{60};
  Redirects redirects = Redirects::SameOrigin;
  bool allow_loopback_http = false;
  std::shared_ptr<const std::atomic<bool>> cancel;  // when set and true, the transfer stops
};

struct GetResult {
  long status = 0;  // the final answer's status; its body went to the sink only when 2xx
};

// Returns false to stop the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// A failure to connect, a cut or oversized answer, a timeout or a refused redirect is an error;
// any status is a result (the sink saw the body only for 2xx).
Result<GetResult> http_get(const std::string& url, const GetOptions& options, const BodySink& sink);

}  // namespace shell::updater
