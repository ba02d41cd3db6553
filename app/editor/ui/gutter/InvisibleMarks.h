#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>

// The marks drawn over white space when invisibles are shown: "·" for a space, "⇥" for a tab and
// "¬" after a line that a line feed ends. Nothing for CR, no-break spaces or U+2028. The marks are
// drawn, never part of the text.
namespace InvisibleMarks {

struct Mark {
    qsizetype offset = 0;  // in the block's text; the block's length for "¬"
    QString text;

    bool operator==(const Mark&) const = default;
};

// The marks of one block; `endsWithLineFeed` when a line feed follows it.
QList<Mark> marks(QStringView blockText, bool endsWithLineFeed);

// The fixed font at 0.9 times the editor font's size.
QFont markFont(const QFont& editorFont);

}  // namespace InvisibleMarks
