#pragma once

// Pieces shared by the diff renderings: line counters and fold links.
#include <QString>
#include <QUrl>

#include <optional>

struct LineCounters {
    int nextOld = 1;      // the old-side number of the next old line
    int nextNew = 1;      // the new-side number of the next new line
    int gutterWidth = 2;  // characters of the line-number gutter

    bool operator==(const LineCounters&) const = default;
};

// A whole decimal integer with an optional sign, nothing else around it.
std::optional<int> parseDecimal(QStringView text);

// The fold identity of an "orvel-fold:<id>" link, or none.
std::optional<int> foldIDFromLink(const QUrl& link);
std::optional<int> foldIDFromLink(const QString& link);
