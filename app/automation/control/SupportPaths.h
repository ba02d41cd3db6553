#pragma once

#include <QString>

// Where the automation layer keeps its files. The app and the command-line tool meet at one
// socket, so every user of these paths computes them here.

// The support folder: the app-group container ($XDG_DATA_HOME/Orvel, beside the library store).
// Pure computation: writers create it (mode 0700) when they first write.
QString supportDirectoryURL();

// ORVEL_SOCKET_NAME when set and not empty; else "orvel-test.sock" under a test run (any of the
// test-run variables present, even empty); else "orvel.sock". Reads the environment every call.
QString controlSocketFileName();

// The support folder joined with the socket's file name.
QString controlSocketPath();
