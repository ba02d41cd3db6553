#pragma once
#include <string>

namespace qx {
// Each SQL driver registers its family name once at start-up.
void registerDriver(const std::string& name);
std::string registeredDrivers();
// A malloc'ed copy for the C interface.
char* copyToC(const std::string& s);
}  // namespace qx
