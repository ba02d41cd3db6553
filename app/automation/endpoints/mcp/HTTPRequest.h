#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// One HTTP/1.1 request of the MCP endpoint, read whole into memory.
struct HTTPRequest {
    QString method;  // upper-cased
    QString path;    // as sent, query included
    // Names lower-cased and trimmed, values trimmed; a later line of a name replaces an earlier.
    QHash<QString, QString> headers;
    QByteArray body;

    static constexpr qsizetype maxHeaderBytes = 65536;
    static constexpr qint64 maxBodyBytes = 4000000;

    enum class Kind { complete, needMore, malformed };
    struct Parse;

    // The whole buffer at once: pure.
    static Parse parse(const QByteArray& buffer);

    std::optional<QString> header(const QString& lowerName) const;
};

struct HTTPRequest::Parse {
    Kind kind = Kind::needMore;
    HTTPRequest request;  // complete only
};

// The same parse fed a growing buffer: the header end is searched only in bytes not yet scanned,
// and once it is found only the body's length is awaited, so a request that trickles in byte by
// byte costs linear work.
class HTTPRequestReader {
public:
    HTTPRequest::Parse feed(const QByteArray& buffer);
    // Where the body starts once the header block was found, else none.
    std::optional<qsizetype> bodyStart() const { return bodyStart_; }
    // The request line and headers once they were found (no body), else none.
    const std::optional<HTTPRequest>& head() const { return head_; }

private:
    qsizetype scanned_ = 0;
    std::optional<qsizetype> bodyStart_;
    std::optional<HTTPRequest> head_;  // parsed headers, without the body
    qint64 length_ = 0;
    bool malformed_ = false;
};
