// A client library loaded with its first use: the table it fills, how a failed load reads, and
// that the load, the start and the answer happen once however often it is asked.
#include "library_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>

namespace library_loader_test {

namespace {

using qx::Error;
using qx::LibraryFile;
using qx::libraryFile;
using qx::LibraryLoader;
using qx::loadLibraryOnce;
using qx::Result;

// How often each family was asked for its file and started.
std::map<std::string, int> asked;
std::map<std::string, int> started;

// One table type a family, as each family loads its own.
struct Libc {
    decltype(&::strlen) length = nullptr;
};
struct Missing {
    decltype(&::strlen) length = nullptr;
};
struct Lacking {
    decltype(&::strlen) length = nullptr;
    decltype(&::strlen) absent = nullptr;
};
struct FailingStart {
    decltype(&::strlen) length = nullptr;
};
struct Worded {
    decltype(&::strlen) absent = nullptr;
};

template <typename Api>
void resolveLength(LibraryLoader& library, Api& a) {
    library.resolve(a.length, "strlen");
}

template <typename Api>
std::optional<Error> countStart(LibraryLoader&, Api&) {
    ++started[typeid(Api).name()];
    return {};
}

template <typename Api>
const Error* errorOf(const Result<const Api*>& loaded) {
    return loaded.ok() ? nullptr : &loaded.error();
}

const Result<const Libc*>& libc() {
    return loadLibraryOnce<Libc>(
        [] {
            ++asked["libc"];
            return libraryFile("libc", "libc.so.6");
        },
        resolveLength<Libc>, countStart<Libc>);
}

TEST(LibraryLoader, TheFirstCallFillsTheTableAndStartsItOnce) {
    const auto& first = libc();
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value()->length("orvel"), 5u);
    const auto& again = libc();
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(asked["libc"], 1);
    EXPECT_EQ(started[typeid(Libc).name()], 1);
}

struct Case {
    const char* what;
    std::function<const Error*()> load;
    std::string error;  // the whole text, or its opening where the loader's own reason follows
    bool opening;
};

TEST(LibraryLoader, AFailedLoadNamesTheLibraryAndIsTheAnswerEachTime) {
    const Case cases[] = {
        {"missing file",
         [] {
             return errorOf(loadLibraryOnce<Missing>(
                 [] {
                     ++asked["missing file"];
                     return libraryFile("libmissing", "libmissing-orvel-absent.so.1");
                 },
                 resolveLength<Missing>, countStart<Missing>));
         },
         "libmissing could not be loaded: libmissing-orvel-absent.so.1", true},
        {"lacking call",
         [] {
             return errorOf(loadLibraryOnce<Lacking>(
                 [] {
                     ++asked["lacking call"];
                     return libraryFile("libc", "libc.so.6");
                 },
                 [](LibraryLoader& library, Lacking& a) {
                     library.resolve(a.length, "strlen");
                     library.resolve(a.absent, "orvel_no_such_call");
                 },
                 countStart<Lacking>));
         },
         "libc could not be loaded: libc.so.6 lacks orvel_no_such_call", false},
        {"failing start",
         [] {
             return errorOf(loadLibraryOnce<FailingStart>(
                 [] {
                     ++asked["failing start"];
                     return libraryFile("libc", "libc.so.6");
                 },
                 resolveLength<FailingStart>,
                 [](LibraryLoader&, FailingStart&) -> std::optional<Error> {
                     ++started[typeid(FailingStart).name()];
                     return Error("libc could not be initialised");
                 }));
         },
         "libc could not be initialised", false},
        {"own wording",
         [] {
             return errorOf(loadLibraryOnce<Worded>(
                 [] {
                     ++asked["own wording"];
                     return LibraryFile{"libc.so.6", "the C library could not be loaded: ", "the C library"};
                 },
                 [](LibraryLoader& library, Worded& a) { library.resolve(a.absent, "orvel_no_such_call"); }));
         },
         "the C library lacks orvel_no_such_call", false},
    };
    for (const Case& c : cases) {
        const Error* first = c.load();
        ASSERT_NE(first, nullptr) << c.what;
        if (c.opening)
            EXPECT_EQ(first->message().rfind(c.error, 0), 0u) << c.what << ": " << first->message();
        else
            EXPECT_EQ(first->message(), c.error) << c.what;
        EXPECT_EQ(c.load(), first) << c.what;
        EXPECT_EQ(asked[c.what], 1) << c.what;
    }
    // A start runs only after every call resolved, and only once.
    EXPECT_EQ(started[typeid(Missing).name()], 0);
    EXPECT_EQ(started[typeid(Lacking).name()], 0);
    EXPECT_EQ(started[typeid(FailingStart).name()], 1);
}

}  // namespace

}  // namespace library_loader_test
