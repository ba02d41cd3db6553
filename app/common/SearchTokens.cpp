/*
 * Splits text at whitespace into words, keeping their order and duplicates.
 */
#include "common/SearchTokens.h"

QStringList searchTokens(const QString& text) {
    QStringList terms;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The step past the end counts as a space, so "a bc" still yields its last word at i = 4.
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
