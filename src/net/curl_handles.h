// Owners of the libcurl objects that the HTTP client and the URL reader hold.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace kendrivel::net {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// A text that libcurl made for the caller.
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

}  // namespace kendrivel::net
