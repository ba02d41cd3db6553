// The one core entry point the library's kind descriptions link against; the fuzz targets never
// ask which SQL drivers the core has, so none are listed.
#include "qx.h"

#include <cstdlib>
#include <cstring>

extern "C" char* QXSQLDrivers(void) {
    return strdup("[]");
}
