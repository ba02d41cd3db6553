/*
 * Turns the stored font preferences into a QFont and a tab width in that font's own spaces.
 */
#include "editor/document/EditorFont.h"

#include "common/MonospaceFont.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorPreferences.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFontInfo>

QFont editorFont() {
    const OrvelPreferences& prefs = OrvelPreferences::shared();
    double size = prefs.readDouble(QStringLiteral("editorFontSize"));
    // The fallback of 12.5 becomes 9.375 in Qt's points.
    if (size < 6) size = 12.5;
    // Sizes are given in the project's points; Qt's are 4/3 as large.
    const double pointSize = size * 0.75;
    const QString name = prefs.readString(QStringLiteral("editorFontName")).value_or(QString());
    if (!name.isEmpty()) {
        QFont font(name);
        font.setPointSizeF(pointSize);
        // Qt substitutes another family for one it lacks, so the resolved family is compared with
        // the name asked for.
        if (QFontInfo(font).family().compare(name, Qt::CaseInsensitive) == 0) return font;
    }
    QFont font = monospaceFont();
    font.setWeight(QFont::Normal);
    font.setPointSizeF(pointSize);
    return font;
}

qreal editorTabStopDistance(const QFont& font) {
    return qreal(EditorPreferences(OrvelPreferences::shared()).tabWidth()) *
           QFontMetricsF(font).horizontalAdvance(u' ');
}
