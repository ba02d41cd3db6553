#pragma once

#include "library/records/Credential.h"

#include <QPointer>
#include <QWidget>

class Connection;
class GlyphIconView;
class QLabel;
class QPushButton;
class StatusIndicator;

// One stored login in the credentials page: its kind tile, label and subtitle, a warning when
// its secret item is missing, and how many connections use it. The row reads what it shows
// from the list model's roles; it never asks the keychain itself.
class CredentialRow : public QWidget {
    Q_OBJECT
public:
    explicit CredentialRow(Credential* credential, QWidget* parent = nullptr);

    Credential* credential() const { return credential_; }
    // hasSecret false shows "No secret stored".
    void setHasSecret(bool hasSecret);

    GlyphIconView* tile() const { return tile_; }
    QString symbol() const { return symbol_; }
    QLabel* labelText() const { return label_; }
    QLabel* subtitleText() const { return subtitle_; }
    StatusIndicator* missingSecret() const { return missing_; }
    // The "N connections" button, or "Unused" when none uses it.
    QPushButton* usageButton() const { return usage_; }
    QLabel* unusedLabel() const { return unused_; }

Q_SIGNALS:
    // The usage button was pressed; the page opens the popover under it.
    void usageRequested(CredentialRow* row);

private:
    QPointer<Credential> credential_;
    QString symbol_;
    GlyphIconView* tile_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* subtitle_ = nullptr;
    StatusIndicator* missing_ = nullptr;
    QPushButton* usage_ = nullptr;
    QLabel* unused_ = nullptr;
};
