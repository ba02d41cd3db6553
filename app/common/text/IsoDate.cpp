#include "common/text/IsoDate.h"

#include <QTimeZone>

namespace IsoDate {
namespace {

// The n-digit number at s[i], or -1.
int isoDigits(QStringView s, qsizetype i, qsizetype n) {
    if (i < 0 || i + n > s.size()) return -1;
    int v = 0;
    for (qsizetype k = i; k < i + n; ++k) {
        const char16_t c = s[k].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

std::optional<QDateTime> parse(QStringView s, Fraction fraction) {
    if (s.size() < 20) return std::nullopt;
    const int y = isoDigits(s, 0, 4), mo = isoDigits(s, 5, 2), d = isoDigits(s, 8, 2);
    const int h = isoDigits(s, 11, 2), mi = isoDigits(s, 14, 2), sec = isoDigits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    if (s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':') return std::nullopt;
    qsizetype i = 19;
    int ms = 0;
    if (s[i] == u'.') {
        if (fraction == Fraction::refused) return std::nullopt;
        ++i;
        const qsizetype start = i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            if (i - start < 3) ms = ms * 10 + (s[i].unicode() - u'0');
            ++i;
        }
        if (i == start) return std::nullopt;
        for (qsizetype k = i - start; k < 3; ++k) ms *= 10;
    }
    int offset = 0;
    if (i < s.size() && s[i] == u'Z') {
        ++i;
    } else if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        const int sign = s[i] == u'+' ? 1 : -1;
        const int oh = isoDigits(s, i + 1, 2), om = isoDigits(s, i + 4, 2);
        if (oh < 0 || om < 0 || s[i + 3] != u':' || oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
}

std::optional<QDateTime> parseCalendarDate(QStringView s) {
    if (s.size() != 10 || s[4] != u'-' || s[7] != u'-') return std::nullopt;
    const int y = isoDigits(s, 0, 4), mo = isoDigits(s, 5, 2), d = isoDigits(s, 8, 2);
    if (y < 0 || mo < 0 || d < 0) return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid()) return std::nullopt;
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

QString formatSeconds(const QDateTime& at) { return at.toUTC().toString(Qt::ISODate); }

QString formatMillis(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace IsoDate
