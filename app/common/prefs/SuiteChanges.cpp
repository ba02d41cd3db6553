/*
 * Remembers which suites have their writes told, and works out which top-level keys differ between
 * two JSON states of a suite. The set of suites is shared by every thread behind one mutex.
 */
#include "common/prefs/SuiteChanges.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>

namespace {
QMutex announcedLock;
QSet<const DefaultsSuite*>& announced() {
    static QSet<const DefaultsSuite*> suites;
    return suites;
}
}  // namespace

SuiteChanges& SuiteChanges::shared() {
    static SuiteChanges* const changes = [] {
        auto* made = new SuiteChanges;
        // Made on whichever thread writes first; it belongs to the GUI thread.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *changes;
}

void SuiteChanges::announce(const DefaultsSuite* suite) {
    QMutexLocker hold(&announcedLock);
    // Announcing a suite twice changes nothing; the pointer serves as an identity and is not
    // followed.
    announced().insert(suite);
}

bool SuiteChanges::announces(const DefaultsSuite* suite) {
    QMutexLocker hold(&announcedLock);
    return announced().contains(suite);
}

QStringList SuiteChanges::changedKeys(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after) {
    QStringList changed;
    // A null state on either side gives an empty list, not every key as added or removed.
    if (!before.is_object() || !after.is_object()) return changed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto old = before.find(it.key());
        // From {a:1, b:2} to {b:3, c:4} this loop gives b and c; the next adds a.
        if (old == before.end() || *old != it.value()) changed << QString::fromStdString(it.key());
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key())) changed << QString::fromStdString(it.key());
    return changed;
}

#include "moc_SuiteChanges.cpp"
