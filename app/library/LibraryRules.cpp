/*
 * Decides how library records are cleaned, named, coloured and checked, and makes access tokens.
 * The functions keep no state of their own, so they can be called in any order. Names and icons
 * follow one pattern: a stored value wins, and a fall-back chosen from the kind, a flag or a
 * palette index fills the gap. Overloads that take a raw kind text pass it through readKind first.
 * Token making takes its random source as a parameter, with the system's source as the default.
 */
#include "library/LibraryRules.h"

#include "library/records/ColorText.h"
#include "library/records/KindFacts.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/random.h>

namespace {

// A tab is a control character and not a space separator, so it needs its own test; a no-break
// space is covered by the category.
bool isHorizontalSpace(QChar ch) { return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space; }

// Whole decimal number with an optional sign, ASCII digits only, within 64 bits.
std::optional<qint64> decimalNumber(const QString& piece) {
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == QLatin1Char('+') || piece[i] == QLatin1Char('-'))) {
        negative = piece[i] == QLatin1Char('-');
        ++i;
    }
    // Catches both an empty piece and a lone sign.
    if (i == piece.size()) return std::nullopt;
    // Largest magnitude: 2^63 for a negative number, 2^63 - 1 otherwise.
    const quint64 limit = negative ? (quint64(1) << 63) : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c - u'0';
        // Tests before multiplying, so value never passes limit. With the positive limit
        // 9223372036854775807 and value 922337203685477580, a next digit 7 is accepted and 8 is
        // refused.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Negating while still unsigned lets the magnitude 2^63 become the lowest qint64 without
    // signed overflow.
    return negative ? qint64(quint64(0) - value) : qint64(value);
}

bool systemRandom(void* buffer, std::size_t size, QString* error) {
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(p + done, size - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it gave bytes; done is unchanged, so the same
            // request is made again.
            if (errno == EINTR) continue;
            if (error)
                *error = QStringLiteral("The system's random source failed: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // getrandom may give fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

QString trimHorizontalWhitespace(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isHorizontalSpace(text[begin])) ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1])) --end;
    // Blank text leaves begin equal to end and gives an empty string, which connectionDisplayName
    // takes as no name.
    return text.mid(begin, end - begin);
}

QString cleanedName(const QString& name) {
    QString text = name;
    // Control characters are dropped, not replaced by a space: "a", tab, "b" becomes "ab".
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
               (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c;
    });
    // Characters never outnumber UTF-16 units, so a text this short needs no counting.
    if (text.size() <= maxNameLength) return text;
    qsizetype cut = 0;
    // A surrogate pair counts as one character but moves cut by two. 150 emoji of one pair each
    // fill 300 units and are kept whole; of 201 such emoji the last one goes.
    for (qsizetype characters = 0; cut < text.size() && characters < maxNameLength; ++characters)
        cut += text.at(cut).isHighSurrogate() && cut + 1 < text.size() && text.at(cut + 1).isLowSurrogate() ? 2 : 1;
    text.truncate(cut);
    return text;
}

QString connectionDisplayName(const QString& name, const ConnectionFields& fields, const QString& kindRaw) {
    const QString trimmed = trimHorizontalWhitespace(name);
    if (!trimmed.isEmpty()) return trimmed;
    for (const auto* field : {&fields.host, &fields.bucket, &fields.container, &fields.path}) {
        if (*field && !trimHorizontalWhitespace(**field).isEmpty()) return **field;
    }
    return displayName(readKind(kindRaw));
}

QString workspaceIconSymbolName(const QString& iconSymbol, bool isDefault) {
    if (!iconSymbol.isEmpty()) return iconSymbol;
    return isDefault ? QStringLiteral("square.grid.2x2.fill") : QStringLiteral("square.on.square.fill");
}

QString connectionIconSymbolName(const QString& iconSymbol, const QString& kindRaw) {
    if (!iconSymbol.isEmpty()) return iconSymbol;
    return symbolName(readKind(kindRaw));
}

QColor workspaceIconColor(const QString& colorHex, qint64 colorIndex) {
    // A stored colour that cannot be read is treated like a missing one and falls through to the
    // palette.
    if (!colorHex.isEmpty())
        if (const auto c = colorFromHex(colorHex)) return *c;
    return workspacePaletteColor(colorIndex);
}

QColor connectionIconColor(const QString& iconColorHex, qint64 iconColorIndex, const QString& kindRaw) {
    if (!iconColorHex.isEmpty())
        if (const auto c = colorFromHex(iconColorHex)) return *c;
    // Unlike the workspace palette, this one may give no colour for an index, which leaves the
    // kind's colour as the last resort.
    if (const auto c = connectionPaletteColor(iconColorIndex)) return *c;
    return kindColor(readKind(kindRaw));
}

bool requiresCredential(const QString& kindRaw, const ConnectionFields& fields) {
    return requiresCredential(readKind(kindRaw), fields);
}

bool requiresCredential(ConnectionKind kind, const ConnectionFields& fields) {
    // For SQL Server the sign-in mode in the fields decides; other kinds have a fixed answer.
    if (kind == ConnectionKind::sqlServer) return usesCredential(fields.sqlServerAuthMode());
    return kindFacts(kind).needsCredential;
}

QString missingCredentialMessage(const QString& displayName, ConnectionKind kind) {
    // The parameter hides the function of the same name, hence the leading colons.
    return displayName + QStringLiteral(" has no credential attached, and a ") + ::displayName(kind) +
           QStringLiteral(" connection needs one to sign in. ") +
           QStringLiteral("Edit the connection and attach or create a credential.");
}

bool isLocalOrPrivateHost(const QString& host) {
    const QString h = host.trimmed().toLower();
    if (h.isEmpty() || h == QLatin1String("localhost") || h == QLatin1String("::1")) return true;
    for (const char* suffix : {".local", ".internal", ".lan", ".home", ".localdomain", ".test"})
        if (h.endsWith(QLatin1String(suffix))) return true;
    const bool hasColon = h.contains(QLatin1Char(':'));
    // A name of a single label, such as "db", counts as local.
    if (!h.contains(QLatin1Char('.')) && !hasColon) return true;

    QList<qint64> numbers;
    for (const QString& piece : h.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        if (const auto n = decimalNumber(piece)) numbers.append(*n);
    if (numbers.size() == 4) {
        const qint64 a = numbers[0], b = numbers[1];
        if (a == 10 || a == 127) return true;
        if (a == 172 && b >= 16 && b <= 31) return true;
        if (a == 192 && b == 168) return true;
        if (a == 169 && b == 254) return true;
        return false;
    }
    // The colon is required so that a name such as "fd.example.com" is not taken for an IPv6
    // address.
    if (hasColon)
        return h.startsWith(QLatin1String("fc")) || h.startsWith(QLatin1String("fd")) ||
               h.startsWith(QLatin1String("fe80"));
    return false;
}

std::optional<QString> makeAccessToken(QString* error) { return makeAccessToken(systemRandom, error); }

std::optional<QString> makeAccessToken(const RandomFill& fill, QString* error) {
    unsigned char bytes[24];
    QString reason;
    // On failure the buffer is dropped even if partly filled, and the caller gets a reason even
    // when fill left none.
    if (!fill(bytes, sizeof bytes, &reason)) {
        if (error) *error = reason.isEmpty() ? QStringLiteral("The system's random source failed.") : reason;
        return std::nullopt;
    }
    // The explicit size keeps zero bytes in the token; 24 bytes give 48 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}
