#pragma once

#include "workspace/scan/ScanFinding.h"
#include "workspace/scan/ScanText.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// One family of project files: whether a file (by its name and its path relative to the scanned
// root) is one of them, and what credentials its text holds. Scanners keep no state and touch
// no file: the engine reads the file once and hands the text to every scanner that claims it.
class CredentialScanner {
public:
    virtual ~CredentialScanner() = default;
    virtual QString id() const = 0;
    virtual bool applies(const QString& fileName, const QString& path) const = 0;
    virtual QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const = 0;
};

namespace WorkspaceScanEngine {

// The fourteen scanners in the order they are asked, built once.
const QList<std::shared_ptr<const CredentialScanner>>& scanners();

}  // namespace WorkspaceScanEngine

namespace ScanRules {

// The pairs with their keys upper-cased, in the same order.
QList<std::pair<QString, QString>> uppercasingKeys(const QList<std::pair<QString, QString>>& pairs);
ScanText::Variables uppercasingKeys(const ScanText::Variables& variables);
// Whether an upper-cased variable name reads like a secret's (the value's length is the
// caller's second test).
bool looksLikeSecretName(const QString& upperName);
constexpr qsizetype minimumSecretLength = 6;

// A database finding from `source`, ticked, its subtitle the summary of host, database and
// user; the scanner gives the title.
ScanFinding databaseFinding(ConnectionKind kind, const QString& host, std::optional<int> port,
                            std::optional<QString> database, std::optional<QString> user,
                            std::optional<QString> password, const QString& source);

}  // namespace ScanRules
