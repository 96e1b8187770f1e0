// libcurl, loaded the first time a program makes a request. Most programs
// never do, and linking it in would load it, with the TLS, compression
// and authentication libraries it depends on, at the start of every run:
// memory and time for nothing.
#pragma once
#include <curl/curl.h>

namespace kelvo::http {

// The entry points the client uses.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* h);
  CURLcode (*easy_setopt)(CURL* h, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* h, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* m);
  CURLMcode (*multi_add_handle)(CURLM* m, CURL* h);
  CURLMcode (*multi_remove_handle)(CURLM* m, CURL* h);
  CURLMcode (*multi_perform)(CURLM* m, int* running);
  CURLMcode (*multi_poll)(CURLM* m, curl_waitfd* extra, unsigned n, int timeout_ms, int* ready);
  CURLMsg* (*multi_info_read)(CURLM* m, int* left);
  const char* (*multi_strerror)(CURLMcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded library, initialised once; null when it cannot be loaded.
const CurlApi* curl_api();

}  // namespace kelvo::http
