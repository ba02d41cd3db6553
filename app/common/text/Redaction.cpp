#include "common/text/Redaction.h"

#include <QRegularExpression>

QString redactUrlUserinfo(const QString& text) {
    if (!text.contains(QLatin1String("://"))) return text;
    // The authority runs to the first '/', '?', '#' or blank; its last '@' ends the login, so a
    // password holding a bare '@' goes as a whole.
    static const QRegularExpression login(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s]*@)"));
    QString out = text;
    out.replace(login, QStringLiteral("\\1"));
    return out;
}
