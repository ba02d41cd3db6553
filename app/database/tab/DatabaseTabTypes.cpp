/*
 * Turns the tab's mode enumerations into fixed texts and back, and cuts a typed column list into
 * names. The list functions give the cases that the reverse lookups search, so a new enum value
 * has to go into both its list and its rawText, or its text is not read back.
 */
#include "database/tab/DatabaseTabTypes.h"

namespace DatabaseTab {

namespace {

// Compares the text with rawText of each listed case, so both directions share one set of strings.
// The match is exact: "Content" is found, "content" gives none.
template <typename E>
std::optional<E> caseFromRaw(const QList<E>& cases, const QString& text) {
    for (E c : cases)
        if (rawText(c) == text) return c;
    return std::nullopt;
}

}  // namespace

const QList<DetailMode>& allDetailModes() {
    static const QList<DetailMode> all{DetailMode::structure, DetailMode::content, DetailMode::query,
                                       DetailMode::history};
    return all;
}

QStringList columnNameList(const QString& text) {
    // QString::trimmed would strip line breaks as well, so the blanks are tested by hand.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    QStringList out;
    for (const QString& piece : text.split(u',')) {
        // Both ends move inward until they meet, so a piece made of blanks alone ends up empty and
        // is dropped. The text "id,, name ,id" gives id, name, id.
        qsizetype begin = 0, end = piece.size();
        while (begin < end && blank(piece[begin])) ++begin;
        while (end > begin && blank(piece[end - 1])) --end;
        if (end > begin) out << piece.mid(begin, end - begin);
    }
    return out;
}

QString rawText(DetailMode mode) {
    switch (mode) {
    case DetailMode::structure:
        return QStringLiteral("Structure");
    case DetailMode::content:
        return QStringLiteral("Content");
    case DetailMode::query:
        return QStringLiteral("Query");
    case DetailMode::history:
        return QStringLiteral("History");
    }
    return {};
}

std::optional<DetailMode> detailModeFromRaw(const QString& text) { return caseFromRaw(allDetailModes(), text); }

const QList<QueryResultsMode>& allQueryResultsModes() {
    static const QList<QueryResultsMode> all{QueryResultsMode::results, QueryResultsMode::messages};
    return all;
}

QString rawText(QueryResultsMode mode) {
    // Two cases only: whatever is not results reads as Messages.
    return mode == QueryResultsMode::results ? QStringLiteral("Results") : QStringLiteral("Messages");
}

std::optional<QueryResultsMode> queryResultsModeFromRaw(const QString& text) {
    return caseFromRaw(allQueryResultsModes(), text);
}

const QList<StructureExtra>& allStructureExtras() {
    static const QList<StructureExtra> all{StructureExtra::indexes, StructureExtra::foreignKeys,
                                           StructureExtra::triggers};
    return all;
}

QString rawText(StructureExtra extra) {
    switch (extra) {
    case StructureExtra::indexes:
        return QStringLiteral("Indexes");
    case StructureExtra::foreignKeys:
        return QStringLiteral("Foreign Keys");
    case StructureExtra::triggers:
        return QStringLiteral("Triggers");
    }
    return {};
}

std::optional<StructureExtra> structureExtraFromRaw(const QString& text) {
    return caseFromRaw(allStructureExtras(), text);
}

}  // namespace DatabaseTab
