#pragma once

#include "library/records/SSHTunnel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class TunnelGlyph;

// One jump host in the list: its glyph in the tunnel's colour, its name (or address), the
// address and sign-in kind, how many connections use it, and a warning when no password or key
// is stored for it. Whether the secret is there is told from outside (never asked while
// painting).
class TunnelRow : public QWidget {
    Q_OBJECT
public:
    TunnelRow(SSHTunnel* tunnel, bool hasSecret, QWidget* parent = nullptr);

    SSHTunnel* tunnel() const { return tunnel_; }

    // "SSH Private Key" for authRaw "privateKey", "Password" for any other value.
    static QString authLabel(const QString& authRaw);
    // The count and "use" or "uses"; "" for no use.
    static QString usesText(qint64 count);

    QString titleText() const;
    QString detailText() const;
    QLabel* usesLabel() const { return uses_; }
    // Shown only when the secret is missing.
    QLabel* missingSecretLabel() const { return missing_; }

private:
    QPointer<SSHTunnel> tunnel_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* uses_ = nullptr;
    QLabel* missing_ = nullptr;
};
