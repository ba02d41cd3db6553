#pragma once

#include "library/records/ConnectionFields.h"
#include "library/archive/LibraryImporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

class ModelContext;

// The library export file: the whole library as one JSON document without any secret value.
// Relationships travel as ids; members the reader may miss are optional here, and the writer
// leaves out whatever has no value (it never writes null). Pure values: any thread.
struct LibraryArchive {
    struct TagDTO {
        QUuid id;
        QString name;
        qint64 colorIndex = 0;
        QString colorHex;
        bool operator==(const TagDTO&) const = default;
    };
    struct CredentialDTO {
        QUuid id;
        QString label;
        QString type;
        QString identity;
        std::optional<QString> notes;
        std::optional<qint64> colorIndex;
        std::optional<QList<QUuid>> workspaceIDs;
        bool operator==(const CredentialDTO&) const = default;
    };
    struct TunnelDTO {
        QUuid id;
        QString name;
        QString host;
        qint64 port = 0;
        QString username;
        QString auth;
        qint64 colorIndex = 0;
        bool operator==(const TunnelDTO&) const = default;
    };
    struct WorkspaceDTO {
        QUuid id;
        QString name;
        bool isDefault = false;
        qint64 colorIndex = 0;
        QString colorHex;
        QString iconSymbol;
        QList<QUuid> tagIDs;
        std::optional<QByteArray> iconImageData;
        bool operator==(const WorkspaceDTO&) const = default;
    };
    struct ConnectionDTO {
        QUuid id;
        QString name;
        QString detail;
        QString kind;
        bool isFavorite = false;
        ConnectionFields fields;
        std::optional<QUuid> workspaceID;
        std::optional<QUuid> credentialID;
        std::optional<QUuid> tunnelID;
        QList<QUuid> tagIDs;
        std::optional<QString> iconSymbol;
        std::optional<qint64> iconColorIndex;
        std::optional<QString> iconColorHex;
        std::optional<QByteArray> iconImageData;
        std::optional<QString> accessMode;
        bool operator==(const ConnectionDTO&) const = default;
    };
    struct WorkspaceSecretDTO {
        QUuid id;
        QString name;
        QString service;
        std::optional<QString> envVar;
        std::optional<QUuid> workspaceID;
        bool operator==(const WorkspaceSecretDTO&) const = default;
    };
    struct WorkspaceNoteDTO {
        QUuid id;
        QString title;
        QString body;
        QDateTime createdAt;
        QDateTime modifiedAt;
        std::optional<QUuid> workspaceID;
        bool operator==(const WorkspaceNoteDTO&) const = default;
    };

    // Why an export could not be built.
    struct Failure {
        QString description;
    };

    qint64 version = 1;
    QDateTime exportedAt = QDateTime::currentDateTimeUtc();
    QString exportedBy;
    QList<CredentialDTO> credentials;
    QList<TunnelDTO> tunnels;
    QList<TagDTO> tags;
    QList<WorkspaceDTO> workspaces;
    QList<ConnectionDTO> connections;
    QList<WorkspaceSecretDTO> workspaceSecrets;
    // None: a file without notes.
    std::optional<QList<WorkspaceNoteDTO>> workspaceNotes;

    bool operator==(const LibraryArchive&) const = default;

    // "Orvel " and the application's version ("Orvel " alone without one).
    static QString exporterName();

    // Every object of the context as records, in the order the store hands them out; reads
    // only. `now` (default: the current time) is the export's moment. A connection's pinned
    // certificate and its automation-exec setting never leave through it.
    static std::variant<LibraryArchive, Failure> snapshot(ModelContext* context, const QDateTime& now = {});

    // The document's bytes in the file's layout.
    static std::variant<QByteArray, Failure> encoded(const LibraryArchive& archive);

    // The strict reading: anything but a complete document is unreadable; only then does a
    // version of 2 or more make it too new.
    static std::variant<LibraryArchive, LibraryImporter::ImportError> decode(const QByteArray& bytes);
};
