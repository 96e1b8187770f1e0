#include "stdlib/curl_api.h"

#include "base/dynlib.h"

namespace kelvo::http {

namespace {

const CurlApi* load() {
  // The name the library's ABI has carried since version 7.16.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static CurlApi api;
  const bool ok =
      bind_symbol(lib, api.global_init, "curl_global_init") &&
      bind_symbol(lib, api.easy_init, "curl_easy_init") &&
      bind_symbol(lib, api.easy_cleanup, "curl_easy_cleanup") &&
      bind_symbol(lib, api.easy_setopt, "curl_easy_setopt") &&
      bind_symbol(lib, api.easy_getinfo, "curl_easy_getinfo") &&
      bind_symbol(lib, api.easy_strerror, "curl_easy_strerror") &&
      bind_symbol(lib, api.multi_init, "curl_multi_init") &&
      bind_symbol(lib, api.multi_cleanup, "curl_multi_cleanup") &&
      bind_symbol(lib, api.multi_add_handle, "curl_multi_add_handle") &&
      bind_symbol(lib, api.multi_remove_handle, "curl_multi_remove_handle") &&
      bind_symbol(lib, api.multi_perform, "curl_multi_perform") &&
      bind_symbol(lib, api.multi_poll, "curl_multi_poll") &&
      bind_symbol(lib, api.multi_info_read, "curl_multi_info_read") &&
      bind_symbol(lib, api.multi_strerror, "curl_multi_strerror") &&
      bind_symbol(lib, api.slist_append, "curl_slist_append") &&
      bind_symbol(lib, api.slist_free_all, "curl_slist_free_all");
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
