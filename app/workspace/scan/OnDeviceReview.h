#pragma once

#include "workspace/scan/OnDeviceModel.h"
#include "workspace/scan/ScanFinding.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The review of a scan's results by the on-device model: it judges found secret values as real
// or placeholders, and reads the unrecognised configuration files for credentials whose values
// really occur in them.

// The generated types asked of the model. Each has the JSON schema of its properties (with the
// descriptions the model is given) and is read back by property name; an answer missing a
// property or holding one of another type does not decode.
struct AITriageVerdict {
    qint64 id = 0;
    bool isRealSecret = false;
    double confidence = 0;
    static nlohmann::ordered_json schema();
    static std::optional<AITriageVerdict> fromJson(const nlohmann::ordered_json& json);
};

struct AITriageBatch {
    QList<AITriageVerdict> verdicts;
    static QString schemaName() { return QStringLiteral("AITriageBatch"); }
    static nlohmann::ordered_json schema();
    static std::optional<AITriageBatch> fromJson(const nlohmann::ordered_json& json);
};

struct AIExtractedCredential {
    QString kind, engine, host, database, username, secret, name, service;
    static nlohmann::ordered_json schema();
    static std::optional<AIExtractedCredential> fromJson(const nlohmann::ordered_json& json);
    // The finding the credential stands for, ticked and not marked as the model's (the review
    // marks it); none for a secret without name or value.
    std::optional<ScanFinding> scanFinding(const QString& source) const;
    // Whether one of host, database, secret, name and username, trimmed and at least three
    // characters long, occurs in the file's contents, letter case aside.
    bool isGroundedIn(const QString& contents) const;
};

struct AIExtractionResult {
    QList<AIExtractedCredential> credentials;
    static QString schemaName() { return QStringLiteral("AIExtractionResult"); }
    static nlohmann::ordered_json schema();
    static std::optional<AIExtractionResult> fromJson(const nlohmann::ordered_json& json);
};

namespace OnDeviceReview {

constexpr qsizetype maxCandidates = 20;
constexpr qsizetype maxValueCharacters = 80;
constexpr qsizetype maxFileCharacters = 6000;
constexpr qsizetype maxAnswerBytes = 1024 * 1024;

QString triageInstructions();
QString extractionInstructions();
// The first `count` user-perceived characters.
QString firstCharacters(const QString& text, qsizetype count);
// An answer's JSON text read as T: none when it is larger than 1 MiB, is not JSON or does not
// decode.
template <typename T>
std::optional<T> decode(const std::optional<QByteArray>& answer);

using ProgressHandler = std::function<void(const QString&)>;
using CancelTest = std::function<bool()>;

// The review on the calling thread (blocking: never the GUI thread); progress texts go straight
// to the handler.
QList<ScanFinding> review(OnDeviceModel& model, const WorkspaceScanEngine::Result& result,
                          const ProgressHandler& progress = {}, const CancelTest& cancelled = {});

// Carries the progress texts of a worker to the context's thread, in order; a context that is
// gone receives none.
class ProgressRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void text(const QString& text);
};

}  // namespace OnDeviceReview

// The review on a worker thread: the progress handler runs on the context's thread, in order.
// The future ends with the findings (the scan's own, unchanged, when the model is unavailable).
QFuture<QList<ScanFinding>> reviewFindingsWithOnDeviceModel(std::shared_ptr<OnDeviceModel> model,
                                                            WorkspaceScanEngine::Result result, QObject* context,
                                                            std::function<void(const QString&)> progress,
                                                            std::shared_ptr<ScanCancelFlag> cancel = {});
