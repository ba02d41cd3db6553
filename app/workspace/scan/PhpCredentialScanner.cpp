#include "workspace/scan/PhpCredentialScanner.h"

#include <QHash>

namespace php_scanner_detail {

struct Quoted {
    std::optional<QString> value;
    std::optional<QString> quote;
};

std::optional<QString> group(const ScanText::Match& m, qsizetype number) {
    if (number < 1 || number > m.groups.size()) return std::nullopt;
    return m.groups.at(number - 1);
}

std::optional<int> portOf(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return ScanText::decimal(*text);
}

ScanFinding login(ConnectionKind kind, const QString& host, int port, const std::optional<QString>& database,
                  const QString& user, const QString& password, const QString& path) {
    ScanFinding f = ScanRules::databaseFinding(kind, host, port, database, user, password, path);
    f.title = database.value_or(host);
    return f;
}

}  // namespace php_scanner_detail

namespace psd = php_scanner_detail;

bool PHPCredentialScanner::applies(const QString& fileName, const QString&) const {
    return ScanText::lower(fileName).endsWith(QLatin1String(".php"));
}

std::optional<QString> PHPCredentialScanner::literalValue(const std::optional<QString>& value,
                                                          const std::optional<QString>& quote) {
    if (!value || value->isEmpty()) return std::nullopt;
    if (quote && *quote == QLatin1String("\"") && value->contains(u'$')) return std::nullopt;
    return value;
}

QList<ScanFinding> PHPCredentialScanner::mysqliFindings(const QString& text, const QString& path) {
    static const QString pattern = QStringLiteral(
        R"((?:new\s+mysqli|mysqli_connect)\s*\(\s*(['"])([^'"]*)\1\s*,\s*(['"])([^'"]*)\3\s*,\s*(['"])([^'"]*)\5(?:\s*,\s*(['"])([^'"]*)\7)?(?:\s*,\s*(\d+))?)");
    QList<ScanFinding> out;
    for (const ScanText::Match& m : ScanText::allMatches(pattern, text)) {
        const auto host = literalValue(psd::group(m, 2), psd::group(m, 1));
        const auto user = literalValue(psd::group(m, 4), psd::group(m, 3));
        const auto password = literalValue(psd::group(m, 6), psd::group(m, 5));
        if (!host || !user || !password) continue;
        const auto database = literalValue(psd::group(m, 8), psd::group(m, 7));
        const int port = psd::portOf(psd::group(m, 9)).value_or(3306);
        out.append(psd::login(ConnectionKind::mysql, *host, port, database, *user, *password, path));
    }
    return out;
}

QList<ScanFinding> PHPCredentialScanner::pdoFindings(const QString& text, const QString& path) {
    static const QString pattern = QStringLiteral(
        R"(new\s+PDO\s*\(\s*(['"])(mysql|pgsql):([^'"]*)\1\s*,\s*(['"])([^'"]*)\4\s*,\s*(['"])([^'"]*)\6)");
    QList<ScanFinding> out;
    for (const ScanText::Match& m : ScanText::allMatches(pattern, text)) {
        const auto user = literalValue(psd::group(m, 5), psd::group(m, 4));
        const auto password = literalValue(psd::group(m, 7), psd::group(m, 6));
        if (!user || !password) continue;
        std::optional<QString> host, database, portText;
        for (const QString& part : psd::group(m, 3).value_or(QString()).split(u';', Qt::SkipEmptyParts)) {
            const auto pieces = ScanText::splitOnce(part, u'=');
            if (!pieces) continue;
            const QString key = ScanText::lower(ScanText::trimBlanks(pieces->first));
            if (key == QLatin1String("host"))
                host = pieces->second;
            else if (key == QLatin1String("dbname"))
                database = pieces->second;
            else if (key == QLatin1String("port"))
                portText = pieces->second;
        }
        if (!host) continue;
        host = literalValue(host, psd::group(m, 1));
        if (!host) continue;
        const ConnectionKind kind = ScanText::lower(psd::group(m, 2).value_or(QString())) == QLatin1String("pgsql")
                                        ? ConnectionKind::postgres
                                        : ConnectionKind::mysql;
        const int port = psd::portOf(portText).value_or(defaultPort(kind).value_or(0));
        out.append(psd::login(kind, *host, port, database, *user, *password, path));
    }
    return out;
}

QList<QStringView> PHPCredentialScanner::blocks(const QString& text) {
    QList<QStringView> out;
    qsizetype depth = 0, start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'[') {
            if (depth == 0) start = i;
            ++depth;
        } else if (c == u']' && depth > 0) {
            if (--depth == 0) out.append(QStringView(text).mid(start, i - start + 1));
        }
    }
    out.append(QStringView(text));
    return out;
}

QList<ScanFinding> PHPCredentialScanner::arrayFindings(const QString& text, const QString& path) {
    // Compiled once for all the blocks of this call.
    ScanText::Pattern entry(QStringLiteral(R"(['"]([a-z_]+)['"]\s*=>\s*(['"])([^'"]*)\2)"));
    QList<ScanFinding> out;
    if (!entry.isValid()) return out;
    QSet<QString> identities;
    for (const QStringView block : blocks(text)) {
        QHash<QString, psd::Quoted> table;
        for (const ScanText::Match& m : entry.allMatches(block.toString())) {
            const auto key = psd::group(m, 1);
            if (key) table.insert(ScanText::lower(*key), psd::Quoted{psd::group(m, 3), psd::group(m, 2)});
        }
        const auto first = [&](std::initializer_list<const char*> keys) -> std::optional<psd::Quoted> {
            for (const char* key : keys)
                if (const auto found = table.constFind(QString::fromLatin1(key)); found != table.cend()) return *found;
            return std::nullopt;
        };
        const auto hostEntry = first({"host", "hostname", "server"});
        const auto userEntry = first({"username", "user", "uid"});
        const auto passwordEntry = first({"password", "passwd", "pass", "pwd"});
        if (!hostEntry || !userEntry || !passwordEntry) continue;
        const auto host = literalValue(hostEntry->value, hostEntry->quote);
        const auto user = literalValue(userEntry->value, userEntry->quote);
        const auto password = literalValue(passwordEntry->value, passwordEntry->quote);
        if (!host || !user || !password) continue;
        std::optional<QString> database;
        if (const auto d = first({"dbname", "database", "db", "name"})) database = literalValue(d->value, d->quote);
        std::optional<int> port;
        if (const auto p = first({"port"})) port = psd::portOf(p->value);
        const QString identity = *host + QLatin1Char('|') + database.value_or(QString()) + QLatin1Char('|') + *user;
        if (identities.contains(identity)) continue;
        identities.insert(identity);
        out.append(psd::login(ConnectionKind::mysql, *host, port.value_or(3306), database, *user, *password, path));
    }
    return out;
}

std::optional<ScanFinding> PHPCredentialScanner::defineFinding(const QString& text, const QString& path) {
    static const QString pattern =
        QStringLiteral(R"(define\s*\(\s*['"]DB_(HOST|USER|PASSWORD|NAME|PORT)['"]\s*,\s*(['"])([^'"]*)\2)");
    QHash<QString, psd::Quoted> table;
    for (const ScanText::Match& m : ScanText::allMatches(pattern, text))
        if (const auto suffix = psd::group(m, 1))
            table.insert(ScanText::upper(*suffix), psd::Quoted{psd::group(m, 3), psd::group(m, 2)});
    const auto literal = [&](const char* suffix) {
        const psd::Quoted entry = table.value(QString::fromLatin1(suffix));
        return literalValue(entry.value, entry.quote);
    };
    const auto host = literal("HOST"), user = literal("USER"), password = literal("PASSWORD");
    if (!host || !user || !password) return std::nullopt;
    const int port = psd::portOf(table.value(QStringLiteral("PORT")).value).value_or(3306);
    return psd::login(ConnectionKind::mysql, *host, port, literal("NAME"), *user, *password, path);
}

QList<ScanFinding> PHPCredentialScanner::scan(const QString& text, const QString&, const QString& path) const {
    QList<ScanFinding> out = mysqliFindings(text, path);
    out << pdoFindings(text, path) << arrayFindings(text, path);
    if (auto f = defineFinding(text, path)) out.append(*f);
    return out;
}
