#include "dynamo/PartiQL.h"

#include <QRegularExpression>

#include <set>

namespace {

const QStringList& partiQLKeywords() {
    static const QStringList words{
        QStringLiteral("SELECT"),      QStringLiteral("FROM"),        QStringLiteral("WHERE"),
        QStringLiteral("AND"),         QStringLiteral("OR"),          QStringLiteral("NOT"),
        QStringLiteral("IN"),          QStringLiteral("BETWEEN"),     QStringLiteral("IS"),
        QStringLiteral("NULL"),        QStringLiteral("MISSING"),     QStringLiteral("ORDER BY"),
        QStringLiteral("ASC"),         QStringLiteral("DESC"),        QStringLiteral("INSERT INTO"),
        QStringLiteral("VALUE"),       QStringLiteral("UPDATE"),      QStringLiteral("SET"),
        QStringLiteral("REMOVE"),      QStringLiteral("DELETE FROM"), QStringLiteral("EXISTS"),
        QStringLiteral("begins_with"), QStringLiteral("contains"),    QStringLiteral("attribute_type"),
        QStringLiteral("size"),
    };
    return words;
}

QStringList wordsOf(const QString& text, bool commaSeparates) {
    static const QRegularExpression plain(QStringLiteral("[ \\n\\t(]"));
    static const QRegularExpression withComma(QStringLiteral("[ \\n\\t(,]"));
    return text.split(commaSeparates ? withComma : plain, Qt::SkipEmptyParts);
}

QString quotedTable(const QString& name) { return u'"' + name + u'"'; }

}  // namespace

std::optional<QString> partiQLWriteVerb(const QString& statement) {
    QString text = statement;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1String("/*"));
        if (open < 0) break;
        const qsizetype close = text.indexOf(QLatin1String("*/"), open + 2);
        if (close < 0) break;
        text.remove(open, close + 2 - open);
    }
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        const qsizetype dash = line.indexOf(QLatin1String("--"));
        if (dash >= 0) line.truncate(dash);
    }
    const QStringList words = wordsOf(lines.join(u' ').trimmed(), false);
    if (words.isEmpty()) return std::nullopt;
    const QString first = words.first().toUpper();
    if (first == QLatin1String("SELECT")) return std::nullopt;
    return first;
}

QList<SQLCompletion::Item> partiQLCompletions(const QString& text, qsizetype location, qsizetype length,
                                              const QStringList& tables, const QStringList& attributes) {
    using SQLCompletion::Item;
    using SQLCompletion::Kind;
    QList<Item> taken;
    if (location < 0 || length < 0 || location > text.size() || length > text.size() - location) return taken;
    const QString prefix = text.mid(location, length).toLower();
    const QStringList before = wordsOf(text.left(location), true);
    const QString wordBefore = before.isEmpty() ? QString() : before.last().toUpper();
    const bool tablePosition = wordBefore == QLatin1String("FROM") || wordBefore == QLatin1String("INTO") ||
                               wordBefore == QLatin1String("UPDATE");

    QList<Item> candidates;
    if (!tablePosition)
        for (const QString& attribute : attributes)
            candidates.append({attribute, Kind::column, QStringLiteral("attribute")});
    for (const QString& table : tables) candidates.append({quotedTable(table), Kind::table, QStringLiteral("table")});
    if (!tablePosition)
        for (const QString& keyword : partiQLKeywords()) candidates.append({keyword, Kind::keyword, std::nullopt});

    std::set<QString> seen;
    for (const Item& candidate : candidates) {
        QString key = candidate.name;
        key.remove(u'"');
        key = key.toLower();
        if (!prefix.isEmpty() && !key.startsWith(prefix)) continue;
        if (!seen.insert(key).second) continue;
        taken.append(candidate);
        if (taken.size() >= kPartiQLMaxCompletions) break;
    }
    return taken;
}
