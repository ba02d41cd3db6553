#pragma once

// The heavy client libraries (libpq, libmariadb, libcurl, libgit2, libssh, DuckDB, ODBC, SMB's
// client) are opened with the first use of their kind, by a fixed name, and their calls resolved
// into a table, so that the app starts without them.

#include "errors.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qx {

// The fixed name a library is opened by; a test may point it at a missing file before the
// library's first use.
class LibraryName {
public:
    explicit LibraryName(const char* name) : name_(name) {}
    std::string get() const {
        std::lock_guard lock(mu_);
        return name_;
    }
    void set(std::string name) {
        std::lock_guard lock(mu_);
        name_ = std::move(name);
    }

private:
    mutable std::mutex mu_;
    std::string name_;
};

class LibraryLoader {
public:
    // Opens the library by its fixed name (never a path that outside input names).
    explicit LibraryLoader(const std::string& name) : library_(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (library_) return;
        const char* why = ::dlerror();
        error_ = why ? why : name;
    }

    bool opened() const { return library_ != nullptr; }
    // The loader's own message, which names the library.
    const std::string& error() const { return error_; }

    // Fills the slot with the library's function of that name; the first one missing is kept.
    template <typename Function>
    void resolve(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(::dlsym(library_, name));
        if (!slot && !missing_) missing_ = name;
    }
    // A symbol that may be absent, looked up through the library's own dependencies too.
    void* optional(const char* name) const { return ::dlsym(library_, name); }
    // The loaded library, as dlopen answered it.
    void* handle() const { return library_; }
    // The first function resolve did not find; none when every one was there.
    const char* missing() const { return missing_; }

    // The library is never closed: its functions stay in their table until the process ends.

private:
    void* library_ = nullptr;
    std::string error_;
    const char* missing_ = nullptr;
};

// The file a library is opened by, and how its failed load reads: "<notLoaded><the loader's
// reason>" when the file does not open, "<lacking> lacks <call>" when it lacks one of the calls.
struct LibraryFile {
    std::string name;
    std::string notLoaded;
    std::string lacking;
};

// The usual texts, naming the library and, for a call it lacks, the file:
// "libpq could not be loaded: libpq.so.5 lacks PQcancel".
inline LibraryFile libraryFile(const std::string& library, std::string name) {
    std::string notLoaded = library + " could not be loaded: ";
    std::string lacking = notLoaded + name;
    return {std::move(name), std::move(notLoaded), std::move(lacking)};
}

// The table of Api, loaded with the first call and the answer kept for every later one: file() is
// asked then (a test may have renamed the library before), resolve(library, table) fills the
// table, and start(library, table) runs once after every call resolved; an error it answers
// fails the load. Neither the answer nor the table is ever destroyed: a session closed while the
// process ends still reaches its table.
template <typename Api, typename File, typename Resolve, typename Start>
const Result<const Api*>& loadLibraryOnce(File file, Resolve resolve, Start start) {
    static_assert(std::is_trivially_destructible_v<Api>, "a table is used until the process has ended");
    static const auto* loaded = new Result<const Api*>([&]() -> Result<const Api*> {
        const LibraryFile f = file();
        LibraryLoader library(f.name);
        if (!library.opened()) return Error(f.notLoaded + library.error());
        static Api table;
        resolve(library, table);
        if (const char* missing = library.missing()) return Error(f.lacking + " lacks " + missing);
        if (std::optional<Error> failed = start(library, table)) return std::move(*failed);
        return &table;
    }());
    return *loaded;
}

// The same for a library with nothing to start.
template <typename Api, typename File, typename Resolve>
const Result<const Api*>& loadLibraryOnce(File file, Resolve resolve) {
    return loadLibraryOnce<Api>(file, resolve, [](LibraryLoader&, Api&) -> std::optional<Error> { return {}; });
}

}  // namespace qx
