#pragma once

#include "common/http/HttpClient.h"

#include <QString>

#include <optional>

// What an S3 operation reports: the service's error code (AccessDenied) or the operation's own
// sentence, advice or the server's explanation, and the HTTP status where the operation keeps it.
// Messages never carry a URL (a query can hold a token).
struct S3Error {
    QString message;
    std::optional<QString> hint;
    std::optional<int> statusCode;
    // Set when the request did not complete (no HTTP reply came back), with why.
    std::optional<HttpTransportError> transport = std::nullopt;

    bool operator==(const S3Error&) const = default;
};

// A value or the error that took its place.
template <typename T>
struct S3Result {
    std::optional<T> value;
    S3Error error;

    bool ok() const { return value.has_value(); }
    static S3Result success(T v) { return {std::move(v), {}}; }
    static S3Result failure(S3Error e) { return {std::nullopt, std::move(e)}; }
};
