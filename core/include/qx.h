/* The connection core's C interface.
 *
 * Texts passed in are NUL-terminated UTF-8 owned by the caller (NULL reads as "");
 * texts returned are malloc'ed and released by the caller with free().
 * Every JSON-returning function always returns a text, also on failure. */
#ifndef ORVEL_QX_H
#define ORVEL_QX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

/* Names of the registered database drivers, sorted and joined by ",". Plain text, not JSON. */
QX_API char* QXSQLDrivers(void);

#ifdef __cplusplus
}
#endif

#endif
