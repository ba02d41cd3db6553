#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// What one listing keeps over its pages: each continuation it was given, so a server that leads
// it back to a page it gave before ends it with an error instead of running it in a circle, and
// the bytes of what it keeps, within a bound.
class DynamoContinuations {
public:
    // Continuations and kept text together stay under this.
    static constexpr qint64 kMaxBytes = 8LL * 1024 * 1024;

    // False when this continuation came before in the listing.
    bool firstTime(const QString& continuation);
    // Counts text the listing keeps; false once the bound is passed.
    bool keep(qint64 bytes);
    void clear();

private:
    QSet<QString> seen_;
    qint64 bytes_ = 0;
};

// The table names of ListTables, one reply after another.
class DynamoTableListing {
public:
    // A listing of more pages than this does not end.
    static constexpr int kMaxPages = 1000;

    struct Step {
        std::optional<QString> next;     // the name to start the next page after
        std::optional<QString> failure;  // the listing ends with this error
    };
    // Neither next nor failure: the listing is complete.
    Step take(const nlohmann::ordered_json& reply);
    const QStringList& names() const { return names_; }

private:
    QStringList names_;
    DynamoContinuations continuations_;
    int pages_ = 0;
};
