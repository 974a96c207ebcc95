/*
 * Makes blocking HTTP requests with libcurl and percent-encodes query text. http_get and
 * http_post_json both go through perform, which creates a new handle per request, so no option or
 * connection carries over. A failed transfer comes back as status 0 with an error text, while an
 * HTTP error such as 404 is an ordinary response with its own status and body.
 */
#include "http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace e2e {
namespace {

constexpr long kTimeoutSeconds = 30;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// libcurl may deliver a body in several chunks, so each is appended; returning a count other than
// the one received would abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

void ensure_global_init() {
  // The static makes the global setup run once, on the first request, even if several threads
  // arrive together.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

HttpResponse perform(const std::string& url, const std::string* json_body) {
  ensure_global_init();
  const std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return {.status = 0, .body = {}, .error = "curl_easy_init failed"};
  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // the dev site is on loopback
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  if (json_body) {
    // libcurl keeps pointers to the header list and the POST data instead of copying them, so both
    // must live until curl_easy_perform returns.
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json_body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(json_body->size()));
  }
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) {
    // The error buffer has the more specific message but can stay empty, hence the fallback. The
    // body may still hold whatever arrived before the failure.
    response.error = error_text[0] ? error_text : curl_easy_strerror(result);
    response.status = 0;
    return response;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

HttpResponse http_get(const std::string& url) {
  return perform(url, nullptr);
}

HttpResponse http_post_json(const std::string& url, const std::string& json_body) {
  return perform(url, &json_body);
}

std::string query_encoded(const std::string& text) {
  std::string out;
  // Bytes are taken as unsigned because isalnum is undefined for negative values. A space becomes
  // %20, and the byte 0xC3 becomes %C3.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace e2e
