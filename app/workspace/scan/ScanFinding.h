#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

// What a workspace scan found in a project folder, and the records of a scan's progress and
// outcome. Everything here is a plain value, made on the scanning thread and copied to the GUI
// thread, except ScanCancelFlag, which both share.

enum class ScanFindingKind { gitRepository, svnWorkingCopy, database, cloudStorage, secret };

enum class ScanAIVerdict { real, placeholder, uncertain };
QString storedForm(ScanAIVerdict verdict);
// Exact and case-sensitive: "Real" is no verdict.
std::optional<ScanAIVerdict> scanAIVerdictFromText(const QString& text);

struct ScanFinding {
    QUuid id = QUuid::createUuid();
    ScanFindingKind kind = ScanFindingKind::secret;
    QString title;
    QString subtitle;
    QString source;
    std::optional<ConnectionKind> connectionKind;
    ConnectionFields fields;
    std::optional<QString> username;
    std::optional<QString> secretValue;
    std::optional<QString> service;
    std::optional<QString> envVar;
    bool selectedByDefault = false;
    bool detectedByAI = false;
    std::optional<ScanAIVerdict> aiVerdict;
    std::optional<double> aiConfidence;

    QString symbolName() const;
    // The identity findings are merged under. The secret form holds a hash of the value (stable
    // within this process only), never the value.
    QString dedupKey() const;
    // "host · database · as user", each part only when there is one.
    QString databaseSummary() const;
};

namespace WorkspaceScanEngine {

struct Progress {
    QString directory;  // relative to the scanned root; empty for the root and the final report
    int filesRead = 0;
    int findings = 0;
};

// A small configuration-like file no scanner claimed, for the on-device review.
struct UnmatchedFile {
    QString path;
    QString relativePath;
    QString contents;
};

struct Result {
    QList<ScanFinding> findings;
    int filesRead = 0;
    bool truncated = false;
    QList<UnmatchedFile> unmatchedConfigFiles;
    bool cancelled = false;
};

}  // namespace WorkspaceScanEngine

// Set by the GUI thread to stop a scan, read by the scanning thread at each folder entry.
class ScanCancelFlag {
public:
    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};
