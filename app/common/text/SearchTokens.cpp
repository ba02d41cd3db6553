#include "common/text/SearchTokens.h"

QStringList searchTokens(const QString& text) {
    QStringList terms;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space) {
            if (start >= 0) terms.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return terms;
}

bool matchesSearchTokens(const QStringList& words, const QStringList& texts) {
    for (const QString& word : words) {
        bool found = false;
        for (const QString& text : texts) {
            if (text.contains(word, Qt::CaseInsensitive)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}
