/*
 * Parses an HTTP request from a buffer that may still be growing. The reader searches for the
 * empty line that ends the headers, parses the block before it once into a request and a body
 * length, then waits for that many body bytes. Offsets are kept between feeds, so the caller has
 * to pass the same buffer from its first byte, with nothing removed from the front.
 */
#include "automation/endpoints/mcp/HTTPRequest.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace {

bool httpIsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray httpTrimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && httpIsBlank(text[begin])) ++begin;
    while (end > begin && httpIsBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// A decimal integer with an optional sign; none for anything else (an overflow included).
std::optional<qint64> httpInteger(const QByteArray& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text and a lone sign hold no digits and give none.
    if (i == text.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so the sum cannot overflow: at 922337203685477580 a next
        // digit 7 still fits the maximum, while 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The request line and headers of a header block; none when it is malformed. `length` gets the
// body length, checked against its limits.
std::optional<HTTPRequest> httpParseHead(QByteArrayView block, qint64& length) {
    // Stateless makes a sequence cut off at the end of the block an error instead of state kept
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(block));
    if (utf8.hasError()) return std::nullopt;

    HTTPRequest request;
    qsizetype start = 0;
    bool first = true;
    // The last line has no line end of its own: end becomes the block size, start passes it and
    // the loop stops. An empty block still runs once and fails for want of words.
    while (start <= block.size()) {
        qsizetype end = block.indexOf("\r\n", start);
        if (end < 0) end = block.size();
        const QByteArrayView line = block.sliced(start, end - start);
        if (first) {
            const QList<QByteArray> pieces = line.toByteArray().split(' ');
            QList<QByteArray> words;
            for (const QByteArray& piece : pieces)
                if (!piece.isEmpty()) words.append(piece);
            // Runs of spaces count as one; a third word, the protocol version, is neither required
            // nor checked.
            if (words.size() < 2) return std::nullopt;
            request.method = QString::fromUtf8(words[0]).toUpper();
            request.path = QString::fromUtf8(words[1]);
            first = false;
        } else if (const qsizetype colon = line.indexOf(':'); colon >= 0) {
            // Only the first colon separates, so "Host: localhost:80" gives "host" and
            // "localhost:80".
            const QString name = QString::fromUtf8(httpTrimmed(line.first(colon))).toLower();
            request.headers.insert(name, QString::fromUtf8(httpTrimmed(line.sliced(colon + 1))));
        }
        start = end + 2;
    }
    length = 0;
    if (const auto value = request.headers.constFind(QStringLiteral("content-length"));
        value != request.headers.constEnd())
        length = httpInteger(value->toUtf8()).value_or(0);
    if (length < 0 || length > HTTPRequest::maxBodyBytes) return std::nullopt;
    return request;
}

}  // namespace

// The lookup is case-sensitive and the keys are lower-cased, so an upper-case letter in the name
// finds nothing. A header sent without a value gives an empty string, not none.
std::optional<QString> HTTPRequest::header(const QString& lowerName) const {
    const auto found = headers.constFind(lowerName);
    if (found == headers.constEnd()) return std::nullopt;
    return *found;
}

HTTPRequest::Parse HTTPRequest::parse(const QByteArray& buffer) { return HTTPRequestReader().feed(buffer); }

HTTPRequest::Parse HTTPRequestReader::feed(const QByteArray& buffer) {
    using Kind = HTTPRequest::Kind;
    // A malformed verdict is final for this reader; more bytes cannot undo it.
    if (malformed_) return {Kind::malformed, {}};
    if (!bodyStart_) {
        // The marker may straddle what was scanned before.
        const qsizetype from = std::max<qsizetype>(0, scanned_ - 3);
        const qsizetype marker = buffer.indexOf("\r\n\r\n", from);
        if (marker < 0) {
            scanned_ = buffer.size();
            if (buffer.size() > HTTPRequest::maxHeaderBytes) {
                malformed_ = true;
                return {Kind::malformed, {}};
            }
            return {Kind::needMore, {}};
        }
        head_ = httpParseHead(QByteArrayView(buffer).first(marker), length_);
        if (!head_) {
            malformed_ = true;
            return {Kind::malformed, {}};
        }
        bodyStart_ = marker + 4;
    }
    if (buffer.size() - *bodyStart_ < length_) return {Kind::needMore, {}};
    // Copied, so head() stays filled and a further feed can answer again.
    HTTPRequest request = *head_;
    // Bytes beyond the stated length stay out of the body: with the marker at 100 and a length of
    // 20, it is bytes 104 to 123.
    request.body = buffer.mid(*bodyStart_, length_);
    return {Kind::complete, std::move(request)};
}
