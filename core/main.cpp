// Start-up of the core and the registry of database drivers.
#include "qx.h"

#include "drivers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace qx {

namespace {
std::mutex& driverMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& driverNames() {
    static std::set<std::string> names;
    return names;
}
}  // namespace

void registerDriver(const std::string& name) {
    std::lock_guard lock(driverMutex());
    driverNames().insert(name);
}

std::string registeredDrivers() {
    std::lock_guard lock(driverMutex());
    std::string out;
    for (const auto& n : driverNames()) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

char* copyToC(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

}  // namespace qx

extern "C" char* QXSQLDrivers(void) {
    try {
        return qx::copyToC(qx::registeredDrivers());
    } catch (...) {
        return qx::copyToC("");
    }
}
