#pragma once

#include "library/records/ExecGrants.h"
#include "library/records/LibraryEnums.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DefaultsSuite;
class SerialQueue;

// How long an approved grant lasts.
enum class GrantSpan { once, oneHour, oneDay, oneWeek, untilQuit, always };

// The process's grants: one table under TemporaryGrants::lock(), day and week grants saved as
// rows in the suite and put back at the first operation of the next launch. Start-up registers
// it as the TemporaryGrants table.
class GrantTable : public TemporaryGrants::Table {
public:
    using Clock = std::function<QDateTime()>;
    using Scope = TemporaryGrants::Scope;
    using Grant = TemporaryGrants::Grant;
    struct Entry {
        Scope scope;
        Grant grant;
    };

    static inline const QString savedKey = QStringLiteral("automation.savedGrants");

    explicit GrantTable(DefaultsSuite& suite, Clock clock = {});

    // Start-up registers one table on the app-group suite as the TemporaryGrants table; a
    // table already registered stays.
    static void registerAtStartUp();
    // The registered table, or null when start-up registered none. Takes the lock itself.
    static std::shared_ptr<GrantTable> registered();
    ~GrantTable() override;

    // The public operations take the lock themselves; never call them with it held.
    // Replaces any grant of the scope; `holder` matters for secret grants only.
    void grant(const Scope& scope, GrantSpan span, const QString& label, const QString& holder = {});
    std::optional<Grant> lookup(const Scope& scope, const QDateTime& at);
    // True when a live grant is there; a one-time grant is used up. A secret grant is there only
    // for its holder.
    bool use(const Scope& scope, const QString& holder, const QDateTime& now);
    // The live grants by end, grants without an end by time last; ended ones are dropped.
    QList<Entry> active(const QDateTime& now);
    QStringList activePathGrants(const QDateTime& now);
    bool allowsWrite(const QUuid& connection, ConnectionAccessMode mode, const QDateTime& now);
    // Waits until the rows handed to the save queue so far are written.
    void waitForSaves();

    // With TemporaryGrants::lock() held.
    void restoreSaved(const QDateTime& now) override;
    std::optional<Grant> liveGrant(const Scope& scope, const QDateTime& now) override;
    void end(const Scope& scope) override;

private:
    QDateTime now() const;
    qsizetype indexOf(const Scope& scope) const;
    void saveRows();

    DefaultsSuite& m_suite;
    Clock m_clock;
    QList<Entry> m_entries;
    bool m_restored = false;
    std::unique_ptr<SerialQueue> m_saveQueue;
};
