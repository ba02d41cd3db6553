#include "workspace/scan/ScanText.h"

#include <unicode/uregex.h>

#include <limits>
#include <utility>

namespace ScanText {

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text.at(start))) ++start;
    while (end > start && isBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

namespace {

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

QStringList lines(const QString& text) {
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isLineBreak(text.at(i))) continue;
        if (i > start) {
            QString line = trimBlanks(text.mid(start, i - start));
            if (!line.isEmpty()) out << line;
        }
        start = i + 1;
    }
    return out;
}

std::optional<std::pair<QString, QString>> splitOnce(const QString& text, QChar separator) {
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == separator) ++start;
    const qsizetype cut = text.indexOf(separator, start);
    if (start >= text.size() || cut < 0) return std::nullopt;
    QString rest = text.mid(cut + 1);
    if (rest.isEmpty()) return std::nullopt;
    return std::pair{text.mid(start, cut - start), rest};
}

std::optional<Assignment> splitAssignment(const QString& line) {
    const auto pieces = splitOnce(line, u'=');
    if (!pieces) return std::nullopt;
    return Assignment{trimBlanks(pieces->first), pieces->second};
}

std::optional<int> decimal(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) negative = text.at(i++) == u'-';
    if (i >= text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<int>::max() + (negative ? 1LL : 0LL)) return std::nullopt;
    }
    return int(negative ? -value : value);
}

QString typeWord(const QString& name) {
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) == u'.') --end;
    if (end == 0) return {};
    const qsizetype dot = name.lastIndexOf(u'.', end - 1);
    return lower(name.mid(dot + 1, end - dot - 1));
}

void Variables::set(const QString& name, const QString& value) {
    const auto found = index_.constFind(name);
    if (found != index_.cend()) {
        entries_[*found].second = value;
        return;
    }
    index_.insert(name, entries_.size());
    entries_.append({name, value});
}

std::optional<QString> Variables::value(const QString& name) const {
    const auto found = index_.constFind(name);
    if (found == index_.cend()) return std::nullopt;
    return entries_.at(*found).second;
}

namespace scan_text_detail {

const UChar* units(const QString& text) { return reinterpret_cast<const UChar*>(text.utf16()); }

QString region(const QString& text, int32_t start, int32_t end) {
    if (start < 0 || end < start || end > text.size()) return {};
    return text.mid(start, end - start);
}

}  // namespace scan_text_detail

Pattern::Pattern(const QString& pattern, PatternOptions options) {
    if (pattern.size() > std::numeric_limits<int32_t>::max()) return;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression* re = uregex_open(scan_text_detail::units(pattern), int32_t(pattern.size()),
                                         options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
    if (U_SUCCESS(status) && re) uregex_setTimeLimit(re, options.timeLimitSteps, &status);
    if (U_FAILURE(status) || !re) {
        if (re) uregex_close(re);
        return;
    }
    regex_ = re;
}

Pattern::~Pattern() {
    if (regex_) uregex_close(regex_);
}

Pattern::Pattern(Pattern&& other) noexcept : regex_(std::exchange(other.regex_, nullptr)) {}

Pattern& Pattern::operator=(Pattern&& other) noexcept {
    if (this != &other) {
        if (regex_) uregex_close(regex_);
        regex_ = std::exchange(other.regex_, nullptr);
    }
    return *this;
}

namespace scan_text_detail {

// Runs the search, calling `take` for each match until it answers false.
template <typename Take>
void search(URegularExpression* re, const QString& text, Take&& take) {
    if (!re || text.size() > std::numeric_limits<int32_t>::max()) return;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(re, units(text), int32_t(text.size()), &status);
    if (U_FAILURE(status)) return;
    while (uregex_findNext(re, &status)) {
        if (U_FAILURE(status)) break;
        Match m;
        const int32_t start = uregex_start(re, 0, &status), end = uregex_end(re, 0, &status);
        m.whole = region(text, start, end);
        const int32_t groups = uregex_groupCount(re, &status);
        for (int32_t g = 1; g <= groups; ++g) {
            const int32_t gs = uregex_start(re, g, &status), ge = uregex_end(re, g, &status);
            if (U_FAILURE(status)) break;
            m.groups.append(gs < 0 ? std::nullopt : std::optional<QString>(region(text, gs, ge)));
        }
        if (U_FAILURE(status) || !take(std::move(m))) break;
    }
    // A search that ran out of time (U_REGEX_TIME_OUT) simply ends here. The text is released so
    // the pattern never points at a string that is gone.
    UErrorCode reset = U_ZERO_ERROR;
    static const UChar empty[1] = {0};
    uregex_setText(re, empty, 0, &reset);
}

}  // namespace scan_text_detail

std::optional<Match> Pattern::firstMatch(const QString& text) {
    std::optional<Match> found;
    scan_text_detail::search(regex_, text, [&](Match&& m) {
        found = std::move(m);
        return false;
    });
    return found;
}

QList<Match> Pattern::allMatches(const QString& text, qsizetype limit) {
    QList<Match> out;
    if (limit <= 0) return out;
    scan_text_detail::search(regex_, text, [&](Match&& m) {
        out.append(std::move(m));
        return out.size() < limit;
    });
    return out;
}

std::optional<Match> firstMatch(const QString& pattern, const QString& text, PatternOptions options) {
    return Pattern(pattern, options).firstMatch(text);
}

QList<Match> allMatches(const QString& pattern, const QString& text, PatternOptions options, qsizetype limit) {
    return Pattern(pattern, options).allMatches(text, limit);
}

}  // namespace ScanText
