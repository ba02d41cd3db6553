/*
 * Reads the number out of a fold link, giving none for whatever does not match exactly; the text
 * overload parses the URL strictly and hands it to the other.
 */
#include "compare/LineBuilder.h"

std::optional<int> parseDecimal(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        if (text.size() == 1)
            return std::nullopt;
    }
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (k == 0 && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-')))
            continue;
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9'))
            return std::nullopt;
    }
    // Empty text passes the loop and is refused here, as is a number too large for an int.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> foldIDFromLink(const QUrl& link)
{
    if (!link.isValid() || link.scheme() != QLatin1String("orvel-fold"))
        return std::nullopt;
    const QString whole = link.toString(QUrl::FullyEncoded);
    constexpr qsizetype prefix = 11;  // "orvel-fold:"
    // "orvel-fold:12" leaves "12" and gives 12; "orvel-fold:" alone gives none.
    if (whole.size() <= prefix)
        return std::nullopt;
    return parseDecimal(QStringView(whole).mid(prefix));
}

std::optional<int> foldIDFromLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return foldIDFromLink(url);
}
