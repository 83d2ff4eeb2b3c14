#include "curl_library.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace support::http::detail {

Result<CurlLibrary> load_curl(const char* file) {
  const std::string failed = std::string("could not load libcurl (") + file + "): ";
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return error(failed + (why ? why : "unknown error"));
  }
  const char* missing = nullptr;  // the first call not found
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    if (slot == nullptr && missing == nullptr) missing = name;
  };
  CurlLibrary curl{};
  CURLcode (*global_init)(long) = nullptr;
  find(global_init, "curl_global_init");
  find(curl.easy_init, "curl_easy_init");
  find(curl.easy_cleanup, "curl_easy_cleanup");
  find(curl.easy_reset, "curl_easy_reset");
  find(curl.easy_setopt, "curl_easy_setopt");
  find(curl.easy_getinfo, "curl_easy_getinfo");
  find(curl.easy_perform, "curl_easy_perform");
  find(curl.slist_append, "curl_slist_append");
  find(curl.slist_free_all, "curl_slist_free_all");
  if (missing != nullptr) {
    dlclose(library);
    return error(failed + "it has no " + missing);
  }
  // Never unloaded: libcurl's global state is not meant to be cleaned up and set up again.
  if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return error(failed + "its set-up failed (code " + std::to_string(static_cast<int>(rc)) + ")");
  }
  return curl;
}

const Result<CurlLibrary>& curl() {
  // Never destroyed: a client kept in a static of its own may be cleaned up after this one is.
  static const auto* loaded = new Result<CurlLibrary>(load_curl("libcurl.so.4"));
  return *loaded;
}

}  // namespace support::http::detail
