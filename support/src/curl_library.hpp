// libcurl, loaded on first use rather than with the program: it brings a dozen libraries of its
// own (two TLS stacks, LDAP, SSH, Kerberos), about 20 ms of every start when the loader maps them
// before main(). The program's first client is built on a task thread, beside the toolkit's start.
#pragma once

#include <curl/curl.h>

#include "support/result.hpp"

namespace support::http::detail {

// The libcurl calls the HTTP client makes, each found by name in the loaded library.
struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads libcurl from `file` and initialises it. The library stays loaded for the process's life.
// Fails with "could not load libcurl (<file>): <why>".
Result<CurlLibrary> load_curl(const char* file);

// The process's libcurl (libcurl.so.4), loaded once on the first call; every later call gets the
// same library, or the same failure.
const Result<CurlLibrary>& curl();

}  // namespace support::http::detail
