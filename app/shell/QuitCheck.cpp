/*
 * Builds the quit warning's text from two counts and asks the windows' vetoes in turn; neither
 * function keeps state.
 */
#include "shell/QuitCheck.h"

#include <QStringList>

namespace QuitCheck {

QString informativeText(int documents, int transfers) {
    // Counts of zero or less add no clause. With 2 documents and 1 transfer the first sentence
    // reads "2 documents have unsaved changes, and 1 transfer is still running."; the explanations
    // for both follow it.
    QStringList clauses;
    if (documents >= 1)
        clauses << QString::number(documents) +
                       (documents == 1 ? QStringLiteral(" document has") : QStringLiteral(" documents have")) +
                       QStringLiteral(" unsaved changes");
    if (transfers >= 1)
        clauses << QString::number(transfers) +
                       (transfers == 1 ? QStringLiteral(" transfer is") : QStringLiteral(" transfers are")) +
                       QStringLiteral(" still running");
    if (clauses.isEmpty()) return {};
    QString text = clauses.join(QStringLiteral(", and ")) + QLatin1Char('.');
    if (documents >= 1)
        text += QStringLiteral(
            " Unsaved changes are kept as recovery drafts, but nothing is written to the server until you save.");
    if (transfers >= 1) text += QStringLiteral(" A transfer stopped now leaves whatever has arrived so far.");
    return text;
}

bool windowsAgree(const Vetoes& vetoes) {
    // The emptiness test must come first: calling an empty std::function throws.
    if (vetoes.compare && !vetoes.compare()) return false;
    if (vetoes.merge && !vetoes.merge()) return false;
    return true;
}

}  // namespace QuitCheck
