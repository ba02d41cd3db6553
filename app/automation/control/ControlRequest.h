#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One decoded control request: one field per key of the wire object. `cmd` is required; every
// other field holds a value only when the request gave its key a value other than null.
struct ControlRequest {
    // One element of `files`: a file or piece that stage.put writes.
    struct StageFile {
        QString path;
        QString data;  // standard Base64; the stage verbs decode it
        std::optional<qint64> offset;
        std::optional<double> mtime;

        bool operator==(const StageFile&) const = default;
    };

    QString cmd;

    // Library objects and connection settings.
    std::optional<QString> name;
    std::optional<QString> workspace;
    std::optional<QString> connection;
    std::optional<QString> sql;
    std::optional<QString> engine;
    std::optional<QString> tls;
    std::optional<QString> signIn;
    std::optional<QString> entraAccount;
    std::optional<QString> entraTenant;
    std::optional<QString> host;
    std::optional<qint64> port;
    std::optional<QString> database;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> credential;
    std::optional<qint64> colorIndex;
    std::optional<QString> colorHex;
    std::optional<QStringList> tags;
    std::optional<QString> icon;
    std::optional<QString> toWorkspace;
    std::optional<QString> label;
    std::optional<QString> type;
    std::optional<QString> identity;
    std::optional<QString> notes;
    std::optional<QString> secret;
    std::optional<QString> passphrase;
    std::optional<QString> service;
    std::optional<QString> envVar;
    std::optional<bool> readable;
    std::optional<QString> fingerprint;
    std::optional<QString> auth;
    std::optional<QString> tunnel;

    // Files, stages and comparison.
    std::optional<QString> path;
    std::optional<QString> localPath;
    std::optional<QString> remotePath;
    std::optional<bool> recursive;
    std::optional<QString> direction;
    std::optional<bool> dryRun;
    std::optional<QStringList> exclude;
    std::optional<QString> stage;
    std::optional<QList<StageFile>> files;
    std::optional<QString> left;
    std::optional<QString> right;
    std::optional<QString> leftConnection;
    std::optional<QString> rightConnection;
    std::optional<qint64> maxBytes;
    std::optional<bool> wait;

    // Requests, logs and the window.
    std::optional<QString> kind;
    std::optional<QString> subject;
    std::optional<QString> reason;
    std::optional<QString> requestID;
    std::optional<QString> status;
    std::optional<bool> force;
    std::optional<qint64> index;
    std::optional<QString> message;
    std::optional<QString> mode;
    std::optional<QString> branch;
    std::optional<QString> action;
    std::optional<QString> commit;
    std::optional<bool> create;
    std::optional<bool> delete_;  // key "delete"
    std::optional<bool> open;
    std::optional<bool> refresh;
    std::optional<QString> side;
    std::optional<QStringList> paths;
    std::optional<qint64> limit;
    std::optional<bool> failed;
    std::optional<QString> origin;
    std::optional<QString> since;
    std::optional<QString> server;
    std::optional<QString> event;

    // Web page, remote commands and notes.
    std::optional<QString> url;
    std::optional<QString> ref;
    std::optional<QString> text;
    std::optional<QString> key;
    std::optional<QString> value;
    std::optional<bool> submit;
    std::optional<QString> command;
    std::optional<QString> stdin_;  // key "stdin"
    std::optional<qint64> timeout;
    std::optional<QString> body;
    std::optional<bool> append;
    std::optional<QString> source;

    bool operator==(const ControlRequest&) const = default;

    // The one decoder of request bytes, for every endpoint. None when the bytes are not one JSON
    // object of valid UTF-8, `cmd` is missing, null or not a text, a known key holds another
    // JSON type, or a key repeats in the object or in one `files` element. Unknown keys are
    // skipped whatever they hold, however deeply they nest.
    static std::optional<ControlRequest> decode(const QByteArray& bytes);
};
