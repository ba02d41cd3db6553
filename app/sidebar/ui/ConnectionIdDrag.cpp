/*
 * Puts an id into a drag as plain text and splits dropped text into trimmed lines, unchecked as
 * ids.
 */
#include "sidebar/ui/ConnectionIdDrag.h"

#include "common/text/UuidText.h"

#include <QMimeData>
#include <QRegularExpression>

namespace ConnectionIdDrag {

QMimeData* mimeData(const QUuid& id) {
    auto* data = new QMimeData;
    data->setText(uuidText(id));
    return data;
}

QStringList texts(const QMimeData* data) {
    if (!data || !data->hasText()) return {};
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList out = data->text().split(lineBreak, Qt::SkipEmptyParts);
    for (QString& t : out) t = t.trimmed();
    // Blank lines pass the split and turn empty only once trimmed: "a\n  \nb" gives a, b.
    out.removeAll(QString());
    return out;
}

}  // namespace ConnectionIdDrag
