#pragma once

// A rendered column read back as lines, each led by the code of the band behind it, so a test
// can set out a whole column as a table.
#include "compare/diff/LineBuilder.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace rendered_lines {

inline char roleCode(LineRole role) {
    switch (role) {
    case LineRole::insertedLine:
        return 'I';
    case LineRole::deletedLine:
        return 'D';
    case LineRole::changedLine:
        return 'C';
    case LineRole::fillerLine:
        return 'F';
    case LineRole::hunkLine:
        return 'H';
    case LineRole::foldLine:
        return 'O';
    case LineRole::unresolvedLine:
        return 'U';
    case LineRole::leftOutLine:
        return 'L';
    case LineRole::handEditedLine:
        return 'E';
    }
    return '?';
}

// "D| 1  - a": the band's code (or '.') and the line; the text after the last line feed is left
// out, as a column always ends with one. Every band must cover one line without its line feed,
// or, for a filler row, its gutter.
inline QStringList describe(const RenderedColumn& column) {
    QStringList lines = column.text.split(QLatin1Char('\n'));
    EXPECT_TRUE(column.text.isEmpty() || column.text.endsWith(QLatin1Char('\n')));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QList<char> codes(lines.size(), '.');
    qsizetype start = 0;
    QList<qsizetype> starts;
    for (const QString& line : lines) {
        starts.append(start);
        start += line.size() + 1;
    }
    for (const LineBackground& band : column.backgrounds) {
        const auto at = starts.indexOf(band.start);
        EXPECT_GE(at, 0) << "a band starts inside a line at " << band.start;
        if (at < 0) continue;
        EXPECT_EQ(band.length, lines[at].size()) << "a band does not cover line " << at << " without its line feed";
        codes[at] = roleCode(band.role);
    }
    QStringList out;
    for (qsizetype k = 0; k < lines.size(); ++k)
        out.append(QString(QLatin1Char(codes[k])) + QLatin1Char('|') + lines[k]);
    return out;
}

inline QStringList operator""_lines(const char* text, size_t size) {
    return QString::fromUtf8(text, qsizetype(size)).split(QLatin1Char('\n'));
}

}  // namespace rendered_lines
