#pragma once

#include "library/records/Credential.h"
#include "library/records/Workspace.h"

#include <QPointer>
#include <QWidget>

class GlyphIconView;
class QLabel;
class SecretPresenceCache;
class StatusIndicator;

// One credential as a workspace uses it, in the workspace's credentials pane: kind tile, label
// and login, which of the workspace's connections use it, a warning when its secret item is
// missing, and the kind name. Selection and menus belong to the list hosting it.
class WorkspaceCredentialRow : public QWidget {
    Q_OBJECT
public:
    // Without a cache the row makes its own and asks about its credential once.
    explicit WorkspaceCredentialRow(const Workspace::CredentialUse& use, SecretPresenceCache* cache = nullptr,
                                    QWidget* parent = nullptr);

    static QString usageText(const Workspace::CredentialUse& use);

    Credential* credential() const { return credential_; }
    QString symbol() const { return symbol_; }
    QLabel* labelText() const { return label_; }
    QLabel* identityText() const { return identity_; }
    QLabel* usageLabel() const { return usage_; }
    StatusIndicator* missingSecret() const { return missing_; }
    QLabel* kindLabel() const { return kind_; }
    SecretPresenceCache* presence() const { return cache_; }

private:
    void refresh();

    QPointer<Credential> credential_;
    SecretPresenceCache* cache_;
    QString symbol_;
    GlyphIconView* tile_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* identity_ = nullptr;
    QLabel* usage_ = nullptr;
    StatusIndicator* missing_ = nullptr;
    QLabel* kind_ = nullptr;
};
