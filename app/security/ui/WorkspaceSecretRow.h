#pragma once

#include "library/records/WorkspaceSecret.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;
class SecretPresenceCache;

// One workspace secret in a list: its name, the mark that automation may read it, whether a
// value is stored and, when one is, a copy button. Whether a value is stored comes from a
// presence cache (the list's, or the row's own), so drawing never asks the keychain; until the
// answer is in the row shows neither text and no button.
class WorkspaceSecretRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int copiedMarkMs = 1500;

    // cache none: the row asks about its secret on its own.
    explicit WorkspaceSecretRow(WorkspaceSecret* secret, SecretPresenceCache* cache = nullptr,
                                QWidget* parent = nullptr);

    WorkspaceSecret* secret() const { return secret_.data(); }
    QLabel* nameLabel() const { return name_; }
    // Shown only for a secret automation may read.
    QLabel* readableLabel() const { return readable_; }
    // "Value stored", "No value" or empty while the answer is not in.
    QLabel* statusLabel() const { return status_; }
    QToolButton* copyButton() const { return copy_; }
    bool copied() const { return copied_; }
    // The timer that ends the copied mark (tests fire it at once).
    QTimer* copiedTimer() { return &copiedTimer_; }
    // The cache's answer: none while it is not in.
    std::optional<bool> hasValue() const;

Q_SIGNALS:
    // A click anywhere on the row but its button.
    void clicked();
    // The copy button's read ended; copied says whether a value went to the clipboard.
    void copyEnded(bool copied);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    void showCopied(bool copied);

    QPointer<WorkspaceSecret> secret_;
    SecretPresenceCache* cache_;
    QLabel* name_;
    QLabel* readable_;
    QLabel* status_;
    QToolButton* copy_;
    bool copied_ = false;
    QTimer copiedTimer_;
};
