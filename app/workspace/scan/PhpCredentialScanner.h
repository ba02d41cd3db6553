#pragma once

#include "workspace/scan/CredentialScanner.h"

#include <optional>

// Database logins written as literals in PHP sources: mysqli objects and mysqli_connect calls,
// PDO data-source names for MySQL and PostgreSQL, arrays of quoted settings, and DB_ constants.
// Nothing is evaluated; an interpolated string holds no value the file knows.
class PHPCredentialScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("php"); }
    bool applies(const QString& fileName, const QString& path) const override;
    // The four passes' findings in order: mysqli, PDO, arrays, defines. Duplicates between them are
    // left to the engine.
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;

    // A captured value as written, or none when it is empty or double-quoted holding "$".
    static std::optional<QString> literalValue(const std::optional<QString>& value,
                                               const std::optional<QString>& quote);
    static QList<ScanFinding> mysqliFindings(const QString& text, const QString& path);
    static QList<ScanFinding> pdoFindings(const QString& text, const QString& path);
    static QList<ScanFinding> arrayFindings(const QString& text, const QString& path);
    static std::optional<ScanFinding> defineFinding(const QString& text, const QString& path);
    // The outermost [ … ] spans in the order they close, then the whole text. Brackets in strings
    // and comments count too; one pass, no stack beyond a depth counter.
    static QList<QStringView> blocks(const QString& text);
};
