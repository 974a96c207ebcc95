// Plain HTTP to the dev site (its pages and its /__dev/ control endpoints).
#pragma once

#include <string>

namespace e2e {

struct HttpResponse {
  long status = 0;  // 0 when no response arrived
  std::string body;
  std::string error;  // why there is no response; empty otherwise
};

HttpResponse http_get(const std::string& url);
HttpResponse http_post_json(const std::string& url, const std::string& json_body);

// Percent-encodes all but the unreserved characters, for a query parameter's value.
std::string query_encoded(const std::string& text);

}  // namespace e2e
