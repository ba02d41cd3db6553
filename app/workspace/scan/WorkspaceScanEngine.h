#pragma once

#include "workspace/scan/ScanFinding.h"
#include "workspace/scan/ScanText.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The scan of a project folder: a bounded walk (depth, files read, findings, bytes per file,
// folders never entered, links never followed, only regular files read) that reports repositories, working
// copies, key stores and what the credential scanners find. It never fails: what cannot be
// listed, read or decoded is passed over. Blocking; run it off the GUI thread.
namespace WorkspaceScanEngine {

constexpr int maxDepth = 6;
// Key stores count as files read.
constexpr int maxFilesRead = 8000;
constexpr qsizetype maxFindings = 1000;
constexpr qint64 maxFileBytes = 524288;
constexpr qint64 maxUnmatchedFileBytes = 16384;
constexpr qsizetype maxUnmatchedFiles = 8;
constexpr qint64 maxHeadBytes = 4096;
constexpr int progressIntervalMs = 80;

const QSet<QString>& skippedDirectoryNames();
const QStringList& keyStoreExtensions();
const QStringList& configExtensions();
const QStringList& ignoredConfigFileNames();
const QStringList& publicMaterialWords();
const QStringList& exampleWords();
const QStringList& configWords();

using CancelTest = std::function<bool()>;
using ProgressHandler = std::function<void(const Progress&)>;

// `root` is an absolute folder path. The cancellation test is asked at every folder entry; the
// progress handler is called on the calling thread, at most once per 0.08 s and once at the end.
Result scan(const QString& root, const CancelTest& cancelled = {}, const ProgressHandler& progress = {});
// The same for a file URL of the folder.
Result scan(const QUrl& root, const CancelTest& cancelled = {}, const ProgressHandler& progress = {});

// `path` relative to `root` without a leading "/"; empty for the root itself; the last path
// component when `path` is not below `root`.
QString relativePath(const QString& path, const QString& root);
bool isConfigLikeFile(const QString& name, const QString& relativePath);
// Merged by dedupKey in order of first appearance; a later finding with a secret value takes the
// place of a kept one without.
QList<ScanFinding> deduplicate(const QList<ScanFinding>& findings);

ScanFinding gitFinding(const QString& name, const QString& relative, const QString& absolute, const QString& branch);
ScanFinding svnFinding(const QString& name, const QString& relative, const QString& absolute);
ScanFinding keyStoreFinding(const QString& name, const QString& relative, const QString& absolute);
// The branch named by a HEAD file's text, or none.
std::optional<QString> branchOfHead(const QString& headText);

// Shared parsers of the scanners.
std::optional<ScanFinding> parseConnectionURL(const QString& text);
std::optional<ScanFinding> parseConnectionString(const QString& text);
std::optional<ScanFinding> cloudStorageFinding(const ScanText::Variables& variables, const QString& source);
std::optional<ConnectionKind> engineKind(const std::optional<QString>& name);
QString unquote(const QString& text);
ScanText::Variables phpDefines(const QString& text);
std::optional<QString> firstValue(const QStringList& keys, const ScanText::Variables& variables);

}  // namespace WorkspaceScanEngine
