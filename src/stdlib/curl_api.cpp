#include "stdlib/curl_api.h"

#include <dlfcn.h>

namespace kelvo::http {

namespace {

template <class F>
bool bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

const CurlApi* load() {
  // The name the library's ABI has carried since version 7.16.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static CurlApi api;
  const bool ok =
      bind(lib, api.global_init, "curl_global_init") &&
      bind(lib, api.easy_init, "curl_easy_init") &&
      bind(lib, api.easy_cleanup, "curl_easy_cleanup") &&
      bind(lib, api.easy_reset, "curl_easy_reset") &&
      bind(lib, api.easy_setopt, "curl_easy_setopt") &&
      bind(lib, api.easy_getinfo, "curl_easy_getinfo") &&
      bind(lib, api.easy_strerror, "curl_easy_strerror") &&
      bind(lib, api.multi_init, "curl_multi_init") &&
      bind(lib, api.multi_cleanup, "curl_multi_cleanup") &&
      bind(lib, api.multi_add_handle, "curl_multi_add_handle") &&
      bind(lib, api.multi_remove_handle, "curl_multi_remove_handle") &&
      bind(lib, api.multi_perform, "curl_multi_perform") &&
      bind(lib, api.multi_poll, "curl_multi_poll") &&
      bind(lib, api.multi_info_read, "curl_multi_info_read") &&
      bind(lib, api.multi_strerror, "curl_multi_strerror") &&
      bind(lib, api.slist_append, "curl_slist_append") &&
      bind(lib, api.slist_free_all, "curl_slist_free_all");
  // The library stays loaded for the rest of the process either way: its
  // handles live in thread pools until their threads end.
  if (!ok) return nullptr;
  api.global_init(CURL_GLOBAL_DEFAULT);
  return &api;
}

}  // namespace

const CurlApi* curl_api() {
  static const CurlApi* api = load();
  return api;
}

}  // namespace kelvo::http
