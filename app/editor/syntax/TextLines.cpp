#include "editor/syntax/TextLines.h"

#include <algorithm>

LineRange TextLines::lineRange(QStringView text, qsizetype position) {
    const qsizetype length = text.size();
    qsizetype at = std::clamp<qsizetype>(position, 0, length);
    qsizetype start = at;
    if (at > 0 && at < length && text[at] == u'\n' && text[at - 1] == u'\r') start = at - 1;
    while (start > 0 && !isTerminator(text[start - 1].unicode())) --start;
    qsizetype contentsEnd = std::max(start, at);
    while (contentsEnd < length && !isTerminator(text[contentsEnd].unicode())) ++contentsEnd;
    qsizetype end = contentsEnd;
    if (end < length) {
        end += (text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ? 2 : 1;
    }
    return {start, contentsEnd, end};
}
