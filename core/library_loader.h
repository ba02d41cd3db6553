#pragma once

// The libraries of connection kinds that may never be opened (SMB's client, SQL Server's ODBC
// driver manager, DuckDB) are opened with the first connection of their kind, by a fixed name,
// and their calls resolved into a table, so that the app starts without them.

#include <dlfcn.h>

#include <mutex>
#include <string>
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
    // The first function resolve did not find; none when every one was there.
    const char* missing() const { return missing_; }

    // The library is never closed: its functions stay in their table until the process ends.

private:
    void* library_ = nullptr;
    std::string error_;
    const char* missing_ = nullptr;
};

}  // namespace qx
