#pragma once

#include <QString>

#include <memory>
#include <optional>

// What analytics reports of a failed statement: a coarse class and the engine's error code,
// never the message itself. Behind an interface so a test can put its own in place.
class QueryAnalytics {
public:
    virtual ~QueryAnalytics() = default;

    // "unknown" for an absent or blank message, else the first class whose keywords occur in
    // the lower-cased message, else "other".
    virtual QString errorClass(const std::optional<QString>& message) const;
    // The engine's code in the message (SQLSTATE, ORA-, MySQL or SQL Server number,
    // ClickHouse Code), none when it carries none.
    virtual std::optional<QString> errorCode(const QString& message) const;

    // The process-wide instance (this default until one is installed). Any thread.
    static std::shared_ptr<const QueryAnalytics> shared();
    static void install(std::shared_ptr<const QueryAnalytics> analytics);
};
