// Stand-ins for what the parsers link against but no fuzz target runs: the one core entry point
// the library's kind descriptions link against (no SQL drivers are listed), and the merge.
#include "qx.h"

#include <cstdlib>
#include <cstring>

extern "C" char* QXSQLDrivers(void) { return strdup("[]"); }

// The query history's start-up registration names the library merge, which no fuzz target runs:
// the hand-over is dropped.
#include "library/archive/LibraryMerge.h"

void LibraryMerge::registerHistoryHandover(HistoryHandover) {}
