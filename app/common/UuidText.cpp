/*
 * Formats a UUID with hyphens, without braces, upper-cased because QUuid writes lower-case hex.
 */
#include "common/UuidText.h"

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}
