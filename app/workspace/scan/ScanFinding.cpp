#include "workspace/scan/ScanFinding.h"

#include <QHash>
#include <QStringList>

QString storedForm(ScanAIVerdict verdict) {
    switch (verdict) {
    case ScanAIVerdict::real:
        return QStringLiteral("real");
    case ScanAIVerdict::placeholder:
        return QStringLiteral("placeholder");
    case ScanAIVerdict::uncertain:
        return QStringLiteral("uncertain");
    }
    return {};
}

std::optional<ScanAIVerdict> scanAIVerdictFromText(const QString& text) {
    for (ScanAIVerdict v : {ScanAIVerdict::real, ScanAIVerdict::placeholder, ScanAIVerdict::uncertain})
        if (text == storedForm(v)) return v;
    return std::nullopt;
}

QString ScanFinding::symbolName() const {
    switch (kind) {
    case ScanFindingKind::gitRepository:
        return QStringLiteral("arrow.triangle.branch");
    case ScanFindingKind::svnWorkingCopy:
        return QStringLiteral("point.3.connected.trianglepath.dotted");
    case ScanFindingKind::database:
        return connectionKind ? ::symbolName(*connectionKind) : QStringLiteral("cylinder.split.1x2.fill");
    case ScanFindingKind::cloudStorage:
        return QStringLiteral("archivebox.fill");
    case ScanFindingKind::secret:
        return QStringLiteral("key.fill");
    }
    return {};
}

QString ScanFinding::dedupKey() const {
    const auto text = [](const std::optional<QString>& v) { return v.value_or(QString()); };
    switch (kind) {
    case ScanFindingKind::gitRepository:
        return QStringLiteral("git:") + fields.path.value_or(title);
    case ScanFindingKind::svnWorkingCopy:
        return QStringLiteral("svn:") + fields.path.value_or(title);
    case ScanFindingKind::database:
        return QStringLiteral("db:") + (connectionKind ? storedForm(*connectionKind) : QStringLiteral("?")) +
               QLatin1Char(':') + text(fields.host) + QLatin1Char('|') + QString::number(fields.port.value_or(0)) +
               QLatin1Char('|') + (fields.database ? *fields.database : text(fields.path)) + QLatin1Char('|') +
               text(username);
    case ScanFindingKind::cloudStorage:
        return QStringLiteral("s3:") + text(fields.bucket) + QLatin1Char('|') + text(fields.region) + QLatin1Char('|') +
               text(fields.endpoint) + QLatin1Char('|') + text(username);
    case ScanFindingKind::secret:
        return QStringLiteral("secret:") + envVar.value_or(title) + QLatin1Char(':') +
               QString::number(secretValue ? quint64(qHash(*secretValue)) : quint64(0));
    }
    return {};
}

QString ScanFinding::databaseSummary() const {
    QStringList parts;
    if (fields.host) parts << *fields.host;
    if (fields.database) parts << *fields.database;
    if (username && !username->isEmpty()) parts << QStringLiteral("as ") + *username;
    return parts.join(QStringLiteral(" · "));
}
