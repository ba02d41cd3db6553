#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class DefaultsSuite;

// Tells views that a key of the app-group suite was written by this process: each successful
// write that changed a key raises keyChanged once for that key, on the writing thread, after the
// write is done. Receivers on the GUI thread get it through a queued connection.
class SuiteChanges : public QObject {
    Q_OBJECT
public:
    static SuiteChanges& shared();

    // Makes the suite's writes told here from now on (the app-group suite's are); any thread.
    static void announce(const DefaultsSuite* suite);
    static bool announces(const DefaultsSuite* suite);
    // Keys added, removed or given another value, in the order of `after`, then the removed.
    static QStringList changedKeys(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);

Q_SIGNALS:
    void keyChanged(const QString& key);

private:
    SuiteChanges() = default;
};
