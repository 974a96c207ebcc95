/*
 * Fetches one URL through libcurl and streams a 2xx body into the caller's sink. http_get checks
 * the URL, calls get_once for each hop and follows redirects itself, so that a target passes
 * check_url and the origin policy before a request goes there. During a hop, libcurl calls on_body
 * for data and on_progress as time passes; both work on one Transfer and record there why they
 * stopped. get_once turns those flags into the error text, since libcurl's own code says only that
 * a callback gave up.
 */
#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "shell/api/ascii.h"

namespace shell::updater {
namespace {

// Counts redirects, not requests: following 5 of them takes 6 requests.
constexpr int kMaxRedirects = 5;

// curl_global_init must come before the first transfer, and call_once keeps two threads from
// running it at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One overload per handle type, so CurlPtr picks the matching libcurl cleanup.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

using Clock = std::chrono::steady_clock;

// Ends a transfer that receives fewer than `min_rate` bytes a second over a whole window. The
// windows follow each other from the start, so only a steady pace passes every one of them.
class StallRule {
 public:
  // Works out the bytes a window needs: 1024 bytes a second over 30 s is 30720, over 500 ms it is
  // 512. The clock starts here, so time spent connecting counts towards the first window.
  StallRule(std::chrono::milliseconds window, std::size_t min_rate)
      : window_(window),
        needed_(static_cast<std::size_t>(static_cast<double>(min_rate) *
                                         std::chrono::duration<double>(window).count())),
        start_(Clock::now()) {}

  // Called often with the bytes received so far; true once a window fell short.
  bool stalled(std::size_t received) {
    const auto now = Clock::now();
    if (now - start_ < window_) return false;
    // The total only grows, so the subtraction cannot wrap. A window closes at the first call
    // after its time has run out, and the next one counts from there: a fast start earns no credit
    // for later.
    if (received - received_at_start_ < needed_) return true;
    start_ = now;
    received_at_start_ = received;
    return false;
  }

 private:
  std::chrono::milliseconds window_;
  std::size_t needed_;
  Clock::time_point start_;
  std::size_t received_at_start_ = 0;
};

// What one get_once call shares with its two callbacks. The pointers are borrowed from that call's
// handle and arguments, so a Transfer must not outlive it.
struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  std::size_t max_bytes = 0;
  StallRule stall_rule;
  const std::atomic<bool>* cancel = nullptr;
  // Includes bodies that are dropped for their status; both the size cap and the stall rule read
  // it.
  std::size_t received = 0;
  bool too_big = false;
  bool longer_than_announced = false;
  bool stalled = false;
  bool sink_stopped = false;
};

bool is_success(long status) {
  return status >= 200 && status < 300;
}

// Returning 0 for a non-empty block makes libcurl end the transfer with a write error, so each
// refusal sets its flag first.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto bytes = size * count;
  transfer.received += bytes;
  // Tested before the sink runs, so the sink gets no byte past the cap. With max_bytes left at 0,
  // the first non-empty block fails.
  if (transfer.received > transfer.max_bytes) {
    transfer.too_big = true;
    return 0;
  }
  // libcurl stops at the announced length itself today; this keeps that promise whatever the
  // transport and version.
  curl_off_t announced = -1;
  // Stays -1 when the answer announces no length, and the check is then skipped.
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && transfer.received > static_cast<std::size_t>(announced)) {
    transfer.longer_than_announced = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return bytes;  // only the status matters; the body is dropped
  if (!(*transfer.sink)(data, bytes)) {
    transfer.sink_stopped = true;
    return 0;
  }
  return bytes;
}

// libcurl calls this at least about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Non-zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK. A cancel sets no flag, which is how
  // get_once tells it from a stall.
  if (transfer.cancel && transfer.cancel->load()) return 1;
  if (transfer.stall_rule.stalled(transfer.received)) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

// 30000 ms becomes "30 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds value) {
  if (value.count() % 1000 == 0) return std::to_string(value.count() / 1000) + " s";
  return std::to_string(value.count()) + " ms";
}

// curl_easy_setopt is variadic and reads these options as long, so the type passed must be exactly
// that.
long seconds(std::chrono::seconds value) {
  return static_cast<long>(value.count());
}

// One request without following redirects; `redirect` receives the Location target of a 3xx.
Result<GetResult> get_once(const std::string& url, const GetOptions& options, const BodySink& sink,
                           std::string& redirect) {
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return make_error("cannot start an HTTP request");
  CurlPtr<curl_slist> headers(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
  Transfer transfer{curl.get(), &sink, options.max_bytes,
                    StallRule(options.stall_window, options.min_rate), options.cancel.get()};
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  // A 3xx comes back to http_get, which checks the target before asking for it.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Both timeouts start afresh on each hop.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds(options.connect_timeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, seconds(options.total_timeout));
  // Refuses an answer that announces too large a size before its body is read; on_body catches
  // those that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default, and without them neither cancelling nor the stall rule
  // would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The flags are read before the general codes: a refusal in on_body is otherwise just a write
  // error, and a stall and a cancel share one code.
  if (transfer.too_big || code == CURLE_FILESIZE_EXCEEDED) {
    return make_error("the answer is larger than " + std::to_string(options.max_bytes) + " bytes");
  }
  if (transfer.longer_than_announced) {
    return make_error("the answer is longer than its Content-Length");
  }
  if (transfer.stalled) {
    return make_error("the transfer stalled: fewer than " + std::to_string(options.min_rate) +
                      " bytes a second over " + duration_text(options.stall_window));
  }
  if (transfer.sink_stopped) return make_error("the answer could not be stored");
  if (code == CURLE_ABORTED_BY_CALLBACK) return make_error("cancelled");
  if (code != CURLE_OK) {
    return make_error(std::string(error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  if (status >= 300 && status < 400) {
    char* location = nullptr;
    // libcurl makes a relative Location absolute and owns the string, so it is copied. A 3xx
    // without one leaves the redirect empty, and http_get returns that status as final.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    redirect = location ? location : "";
  }
  return GetResult{status};
}

}  // namespace

Result<Origin> origin_of(std::string_view text) {
  CurlPtr<CURLU> url(curl_url());
  if (!url) return make_error("cannot parse URLs");
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
    return make_error("not an absolute URL: " + copy);
  }
  // Scheme and host ignore case but Origin compares exactly, hence the lower case.
  Origin origin{ascii_lower(url_part(url.get(), CURLUPART_SCHEME)),
                ascii_lower(url_part(url.get(), CURLUPART_HOST)), 0};
  const auto port = url_part(url.get(), CURLUPART_PORT);
  origin.port = port.empty() ? 0 : std::stol(port);
  if (origin.host.empty()) return make_error("no host in " + copy);
  return origin;
}

Status check_url(std::string_view url, bool allow_loopback_http) {
  auto origin = origin_of(url);
  if (!origin) return origin.error();
  if (origin->scheme == "https") return {};
  if (origin->scheme == "http" && allow_loopback_http && is_loopback(origin->host)) return {};
  return make_error("refusing a non-https URL: " + std::string(url));
}

Result<GetResult> http_get(const std::string& url, const GetOptions& options,
                           const BodySink& sink) {
  global_init();
  if (auto allowed = check_url(url, options.allow_loopback_http); !allowed) return allowed.error();
  const auto first = origin_of(url);
  if (!first) return first.error();

  std::string current = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::string redirect;
    auto result = get_once(current, options, sink, redirect);
    if (!result || redirect.empty()) return result;
    if (auto allowed = check_url(redirect, options.allow_loopback_http); !allowed) {
      return make_error("refused a redirect to " + redirect);
    }
    const auto next = origin_of(redirect);
    // Compared with the first URL rather than the previous hop, so a chain cannot drift away step
    // by step. Another port on the same host counts as leaving.
    const bool leaves_origin = !next || !(*next == *first);
    if (leaves_origin && options.redirects == Redirects::SameOrigin) {
      return make_error("refused a redirect to " + redirect);
    }
    current = redirect;
  }
  return make_error("too many redirects");
}

}  // namespace shell::updater
