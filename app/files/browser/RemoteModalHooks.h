#pragma once

#include "security/TrustChallenge.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// Tells automation while a remote panel on screen waits on a trust decision or shows an
// operation error: one PanelModal entry per connection, written when shown, when the challenge's
// fingerprint or the error changes, and removed when neither is left or the panel is hidden.
// GUI thread.
class RemoteModalHooks : public QObject {
    Q_OBJECT

public:
    explicit RemoteModalHooks(const QUuid& connectionID, QObject* parent = nullptr);
    ~RemoteModalHooks() override;

    void setTrust(const std::optional<TrustChallenge>& trust);
    void setOperationError(const std::optional<QString>& error);
    void shown();
    void hidden();

private:
    void publish();

    QUuid m_connectionID;
    std::optional<TrustChallenge> m_trust;
    std::optional<QString> m_operationError;
    bool m_isShown = false;
};
