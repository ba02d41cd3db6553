/*
 * Loads libcurl at run time and fills the CurlApi table with its functions. curlLibrary gives
 * loadLibraryOnce the file to load, the step that resolves the symbols and the step that
 * initialises the library. The file name lives in one shared object, which the test setter
 * changes.
 */
#include "curl_library.h"

#include "library_loader.h"

namespace qx {

namespace {

// A local static is built on first use, so the getter and the test setter share one object
// whatever the order of static initialisation.
LibraryName& curlLibraryName() {
    static LibraryName name("libcurl.so.4");
    return name;
}

// A function added to CurlApi needs its line here too, or its pointer stays null and calling it
// crashes.
void resolveCurl(LibraryLoader& library, CurlApi& a) {
    library.resolve(a.easy_cleanup, "curl_easy_cleanup");
    library.resolve(a.easy_getinfo, "curl_easy_getinfo");
    library.resolve(a.easy_init, "curl_easy_init");
    library.resolve(a.easy_perform, "curl_easy_perform");
    library.resolve(a.easy_reset, "curl_easy_reset");
    library.resolve(a.easy_setopt, "curl_easy_setopt");
    library.resolve(a.easy_strerror, "curl_easy_strerror");
    library.resolve(a.free, "curl_free");
    library.resolve(a.global_init, "curl_global_init");
    library.resolve(a.multi_add_handle, "curl_multi_add_handle");
    library.resolve(a.multi_cleanup, "curl_multi_cleanup");
    library.resolve(a.multi_info_read, "curl_multi_info_read");
    library.resolve(a.multi_init, "curl_multi_init");
    library.resolve(a.multi_perform, "curl_multi_perform");
    library.resolve(a.multi_poll, "curl_multi_poll");
    library.resolve(a.multi_remove_handle, "curl_multi_remove_handle");
    library.resolve(a.multi_wakeup, "curl_multi_wakeup");
    library.resolve(a.slist_append, "curl_slist_append");
    library.resolve(a.slist_free_all, "curl_slist_free_all");
    library.resolve(a.url, "curl_url");
    library.resolve(a.url_cleanup, "curl_url_cleanup");
    library.resolve(a.url_get, "curl_url_get");
    library.resolve(a.url_set, "curl_url_set");
}

// Once per process, inside the load's own once: libcurl's global set-up is not thread-safe.
std::optional<Error> startCurl(LibraryLoader&, CurlApi& a) {
    // Both calls go through the table, so it has to be resolved before this step runs.
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return Error(std::string("libcurl could not be initialised: ") + a.easy_strerror(rc));
    return {};
}

}  // namespace

const Result<const CurlApi*>& curlLibrary() {
    return loadLibraryOnce<CurlApi>([] { return libraryFile("libcurl", curlLibraryName().get()); }, resolveCurl,
                                    startCurl);
}

void setCurlLibraryForTesting(std::string name) { curlLibraryName().set(std::move(name)); }

}  // namespace qx
