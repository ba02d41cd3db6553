#include "connect/ssh/HostAddress.h"

#include "library/records/KindFacts.h"

#include <QUrl>

std::optional<HostAddress> readHostAddress(const QString& text) {
    const qsizetype mark = text.indexOf(QLatin1String("://"));
    if (mark < 0) return std::nullopt;
    HostAddress address;
    address.scheme = text.left(mark).toLower();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return address;
    address.user = url.userName(QUrl::FullyDecoded);
    address.password = url.password(QUrl::FullyDecoded);
    address.host = url.host(QUrl::FullyDecoded);
    if (url.port() > 0) address.port = url.port();
    address.path = url.path(QUrl::FullyDecoded);
    return address;
}

std::optional<ConnectionKind> kindOfScheme(const QString& scheme) {
    if (scheme.isEmpty()) return std::nullopt;
    for (ConnectionKind kind : allCases<ConnectionKind>()) {
        const QStringList schemes =
            QString::fromLatin1(kindFacts(kind).urlSchemes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (schemes.contains(scheme)) return kind;
    }
    return std::nullopt;
}
