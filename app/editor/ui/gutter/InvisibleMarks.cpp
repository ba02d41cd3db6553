/*
 * Maps white space to marks by offset in one pass, and derives the font they are drawn in.
 */
#include "editor/ui/gutter/InvisibleMarks.h"

#include "common/MonospaceFont.h"

// For "a", tab, "b", space and a following line feed, the offsets are 1, 3 and 4.
QList<InvisibleMarks::Mark> InvisibleMarks::marks(QStringView blockText, bool endsWithLineFeed) {
    QList<Mark> out;
    for (qsizetype i = 0; i < blockText.size(); ++i) {
        const QChar c = blockText[i];
        if (c == u' ')
            out.append({i, QStringLiteral("\u00B7")});
        else if (c == u'\t')
            out.append({i, QStringLiteral("\u21E5")});
    }
    if (endsWithLineFeed) out.append({blockText.size(), QStringLiteral("\u00AC")});
    return out;
}

// A font sized in pixels reports no point size, hence the second branch; pixel sizes are whole, so
// 13 gives 11.7 and then 12.
QFont InvisibleMarks::markFont(const QFont& editorFont) {
    QFont font = monospaceFont();
    if (editorFont.pointSizeF() > 0)
        font.setPointSizeF(editorFont.pointSizeF() * 0.9);
    else if (editorFont.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(editorFont.pixelSize() * 0.9)));
    font.setWeight(QFont::Normal);
    return font;
}
