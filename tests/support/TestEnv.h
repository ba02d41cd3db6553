#pragma once

#include <string>

namespace orveltest {

// Points HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME and TMPDIR at
// folders inside one fresh temporary folder, so no test touches the real user's files.
// Called by the test mains before anything else; returns that folder.
std::string isolateHome();

// Removes the folder again (kept when ORVEL_KEEP_TEST_HOME is set).
void cleanupHome();

// The folder isolateHome() made ("" before it ran).
const std::string& testHome();

}  // namespace orveltest
