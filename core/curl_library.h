#pragma once

// libcurl and the fifteen libraries under it (HTTP/2, RTMP, SSH, IDN, LDAP, ...) load with the
// first connection that speaks HTTP or FTP (ClickHouse, Athena, FTP, Microsoft Entra sign-in),
// not with the app: its calls are resolved from the loaded library into this table.

#include "errors.h"

#include <curl/curl.h>

#include <string>

namespace qx {

struct CurlApi {
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
};

// The loaded and initialised library, or why it could not be loaded (the message names it). The
// first call loads it; every caller that speaks HTTP or FTP asks before its first libcurl call.
const Result<const CurlApi*>& curlLibrary();

// A call of the loaded library; only reached after curlLibrary() answered with the table.
inline const CurlApi& curl() { return *curlLibrary().value(); }

// The name libcurl is loaded by, for tests of a machine without it: takes effect when set before
// the process's first use of libcurl. Not exported from the core's shared library.
void setCurlLibraryForTesting(std::string name);

}  // namespace qx
