#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One decoded control request. `cmd` is required; every other key is optional and unknown keys
// are ignored, however deeply they nest.
struct ControlRequest {
    QString cmd;
    std::optional<QString> name;
    std::optional<QString> workspace;
    std::optional<QString> connection;
    std::optional<QString> sql;
    std::optional<QString> label;
    std::optional<QString> toWorkspace;
    std::optional<QString> credential;
    std::optional<QString> tunnel;
    std::optional<QString> origin;
    std::optional<QString> since;
    std::optional<QString> server;
    std::optional<QString> event;
    std::optional<qint64> limit;
    std::optional<bool> failed;

    // None when the bytes are not one JSON object, `cmd` is missing or not a text, or a known
    // key has another JSON type (null included).
    static std::optional<ControlRequest> decode(const QByteArray& bytes);
};
