/*
 * Lets one executable hold several tests. Each is put into a map by name through
 * registerQtestEntry(), and main() runs the one named by the first argument, returning its result.
 * Registration has to happen before main() looks the name up; with a single entry the name may be
 * left out.
 */
#include "support/QtestEntry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace orveltest {
namespace {

// The function-local static is built on first use, so registrations made during static
// initialisation find a ready map.
std::map<std::string, QtestEntry>& entries() {
    static std::map<std::string, QtestEntry> all;
    return all;
}

const char* current = "";

}  // namespace

bool registerQtestEntry(const char* name, QtestEntry entry) {
    entries()[name] = entry;
    return true;
}

const char* currentQtestEntry() { return current; }

int runQtestEntry(int argc, char** argv) {
    auto& all = entries();
    auto it = argc > 1 ? all.find(argv[1]) : all.end();
    if (it != all.end()) {
        // The entry sees its own arguments only, as its main did.
        argv[1] = argv[0];
        ++argv;
        --argc;
    } else if (all.size() == 1) {
        it = all.begin();
    } else {
        std::fprintf(stderr, "name the test to run as the first argument; this executable holds:\n");
        for (const auto& [name, entry] : all) std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The key stays in the map, so this pointer remains valid while the entry runs.
    current = it->first.c_str();
    return it->second(argc, argv);
}

}  // namespace orveltest

int main(int argc, char** argv) { return orveltest::runQtestEntry(argc, argv); }
