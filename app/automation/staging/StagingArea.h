#pragma once

#include "automation/control/ControlCaller.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <variant>

// Private, short-lived folders on this computer that a client fills piece by piece and then
// names ("stage:<id>") as the source of an upload. One folder and one metadata file per stage
// under the root; nothing but the stage verbs writes into them.
namespace StagingArea {

inline constexpr int maxStagesPerOwner = 4;
inline constexpr qint64 maxStageBytes = 268'435'456;
inline constexpr qint64 maxFilesPerStage = 20'000;
inline constexpr qint64 maxTotalBytes = 1'073'741'824;
inline constexpr qint64 lifetimeSeconds = 86'400;
inline constexpr int listLimit = 5'000;
inline constexpr qint64 suggestedRequestBytes = 2'500'000;

inline const QString referencePrefix = QStringLiteral("stage:");
inline const QString thisComputerOwner = QStringLiteral("this Mac");

struct Metadata {
    QString owner;
    QString name;
    QDateTime created;
    QDateTime expires;
};

struct StageError {
    QString message;
};

struct Usage {
    qint64 files = 0;
    qint64 bytes = 0;
};

struct FileEntry {
    QString path;
    qint64 size = 0;
    std::optional<QString> sha256;
};

struct Listing {
    QList<FileEntry> files;
    bool truncated = false;
};

using Created = std::variant<std::pair<QString, Metadata>, StageError>;
using Resolved = std::variant<QString, StageError>;

// The root, worked out once per process: the data home's Orvel/Staging, else the cache home's
// (per user, never the shared temporary folder). "" when neither can be made out.
QString root();
// The same worked out afresh from the environment.
QString rootFromEnvironment();

// "this Mac" for callers on this computer, "client:<ID>" for a network client with an id, else
// "caller:<name>".
QString ownerKey(const std::optional<ControlCaller>& caller);

// Exactly 8-4-4-4-12 hexadecimal digits, either letter case; file names use the upper-case form.
bool isStageID(const QString& text);
// The id after "stage:" up to the first "/", as written; none when it is no stage id.
std::optional<QString> stageID(const QString& reference);

// Dates as the metadata and the replies write them: UTC, whole seconds, suffix Z. Reading takes
// nothing else (a fraction makes the text unreadable).
QString dateText(const QDateTime& date);
std::optional<QDateTime> dateFromText(const QString& text);

QByteArray encodeMetadata(const Metadata& metadata);
std::optional<Metadata> decodeMetadata(const QByteArray& bytes);

Created create(const QString& owner, const QString& name, const QDateTime& now);
// The owner's stages, oldest first.
QList<std::pair<QString, Metadata>> stages(const QString& owner);
// Removes expired and broken stages of every owner.
void sweepExpired(const QDateTime& now);
void remove(const QString& id);

// The folder of the stage, or the location inside it that the reference names; whether that
// exists is not looked at.
Resolved resolve(const QString& reference, const QString& owner, const QDateTime& now);

// The parts of a relative path inside a stage, or none when it is unsafe.
std::optional<QStringList> safeComponents(const QString& path);

// Regular files of the tree (links not followed, hidden files counted) and their sizes; (0, 0)
// when the folder cannot be walked.
Usage usage(const QString& folder);

// Writes one piece at the offset; nothing on success, else the refusal text.
std::optional<QString> writePiece(const QByteArray& bytes, const QString& id, const QString& path, qint64 offset,
                                  std::optional<double> mtime);

// Up to `limit` files with their digests, sorted by path; unsorted and truncated when there
// are more.
Listing listFiles(const QString& id, int limit = listLimit);

// The listing entry of one stage: stage, name, created, expires, fileCount, bytes.
nlohmann::ordered_json summary(const QString& id, const Metadata& metadata);

}  // namespace StagingArea
