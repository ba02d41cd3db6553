#pragma once

// Libraries that only some features need (the Secret Service's client, the desktop's application
// registry, the property-list reader) are opened with their first use, by a fixed name, and their
// calls resolved into a table, so that the window starts without them and the libraries under
// them.

#include <QString>

#include <dlfcn.h>

#include <type_traits>

// One library opened by its fixed name (never a path that outside input names), and the calls
// resolved from it. The library is never closed: its calls stay in their table until the process
// ends.
class LibraryCalls {
public:
    explicit LibraryCalls(const char* file) : file_(file), library_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
        if (library_) return;
        const char* why = ::dlerror();
        problem_ = QStringLiteral("%1 could not be loaded: %2")
                       .arg(QString::fromUtf8(file), why ? QString::fromUtf8(why) : QStringLiteral("not found"));
    }

    // Fills the slot with the call of that name, looked up through the library's own
    // dependencies too; the first one missing is what problem() names.
    template <typename Function>
    void resolve(Function& slot, const char* name) {
        static_assert(std::is_pointer_v<Function>, "a call is kept as a function pointer");
        slot = library_ ? reinterpret_cast<Function>(::dlsym(library_, name)) : nullptr;
        if (!slot && problem_.isEmpty())
            problem_ = QStringLiteral("%1 lacks %2").arg(QString::fromUtf8(file_), QString::fromUtf8(name));
    }

    bool complete() const { return problem_.isEmpty(); }
    // Empty when the library opened and had every call asked for.
    const QString& problem() const { return problem_; }

private:
    const char* file_;
    void* library_;
    QString problem_;
};

// The calls of Api, or why there are none.
template <typename Api>
struct LoadedLibrary {
    const Api* calls = nullptr;
    QString problem;
};

// Opens file and fills a new table with resolve(LibraryCalls&, Api&); the table is kept only
// when every call was found.
template <typename Api, typename Resolve>
LoadedLibrary<Api> loadLibrary(const char* file, Resolve resolve) {
    static_assert(std::is_trivially_destructible_v<Api>, "a table is used until the process has ended");
    LibraryCalls library(file);
    auto* table = new Api{};
    resolve(library, *table);
    if (!library.complete()) {
        delete table;
        return {nullptr, library.problem()};
    }
    return {table, {}};
}

// The same, loaded with the first call from any thread and the answer kept for every later one;
// neither the answer nor the table is ever destroyed, so a call made while the process ends
// still reaches its table.
template <typename Api, typename Resolve>
const LoadedLibrary<Api>& loadLibraryOnce(const char* file, Resolve resolve) {
    static const auto* loaded = new LoadedLibrary<Api>(loadLibrary<Api>(file, resolve));
    return *loaded;
}
