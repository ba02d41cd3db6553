/*
 * Hashes the records in step with their operator==: each compared field is mixed in, so equal
 * values hash alike and can be keys in a QHash or QSet.
 */
#include "files/backends/RemoteRecords.h"

namespace {

// Epoch milliseconds do not depend on the time zone, so one instant held in two zones hashes
// alike, just as it compares equal.
size_t hashInstant(const std::optional<QDateTime>& at, size_t seed) noexcept {
    return at ? qHash(at->toMSecsSinceEpoch(), seed) : qHash(-1, seed ^ 0x9e3779b9);
}

size_t hashText(const std::optional<QString>& text, size_t seed) noexcept {
    return text ? qHash(*text, seed) : qHash(-1, seed ^ 0x7f4a7c15);
}

}  // namespace

size_t qHash(const RemoteEntry& e, size_t seed) noexcept {
    return qHashMulti(seed, e.name, e.path, e.isDirectory, e.size, hashInstant(e.modified, 0));
}

size_t qHash(const RemoteStat& s, size_t seed) noexcept {
    // has_value tells a missing mode from a stored -1.
    return qHashMulti(seed, s.size, hashInstant(s.modified, 0), s.mode.value_or(-1), s.mode.has_value(), s.isDirectory,
                      hashText(s.entityTag, 0), hashText(s.versionID, 0));
}

size_t qHash(const RemotePathForm& f, size_t seed) noexcept { return qHashMulti(seed, f.label, f.value); }
