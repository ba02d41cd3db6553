#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// svn's failure as the person reads it: svn's own sentences without prefixes and codes, with plain
// advice in front where the person can do something, and svn's error number.
struct SVNError {
    QString message;
    std::optional<QString> code;  // such as "E155007"; none when no code was given

    // The standard error and exit status of a failed run. Always an error, even from nothing.
    static SVNError fromRun(const QString& stderr, int status);
    // A failure of Orvel's own, without code.
    static SVNError plain(const QString& message) { return {message, std::nullopt}; }
    // The advice in front of a refused sign-in.
    static const QString& signInAdvice();

    bool operator==(const SVNError&) const = default;
};

// The value of an operation, or its failure.
template <typename T>
class SVNResult {
public:
    SVNResult(T value) : held_(std::move(value)) {}
    SVNResult(SVNError error) : held_(std::move(error)) {}

    bool ok() const { return held_.index() == 0; }
    const T& value() const { return std::get<0>(held_); }
    const SVNError& error() const { return std::get<1>(held_); }

private:
    std::variant<T, SVNError> held_;
};

// An operation that gives nothing on success.
using SVNDone = SVNResult<std::monostate>;
