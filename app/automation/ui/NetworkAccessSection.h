#pragma once

#include "automation/ui/ServerUserEditor.h"

#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class LiveQuery;
class MiddleElidedLabel;
class ModelContext;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;
class ServerPane;
class ServerUser;

// "Network Access" and "Clients": the TLS listener's switch, port, address and certificate
// fingerprint, and the network clients, each with its own token in the keychain. The clients show
// only while network access is on; they stay stored when it is off. Keychain calls and the
// fingerprint run on workers. GUI thread.
class NetworkAccessSection : public QObject {
    Q_OBJECT
public:
    static inline const QString addFailedText =
        QStringLiteral("The client's token could not be saved to the keychain, so the client was not added.");

    explicit NetworkAccessSection(ServerPane& pane);
    ~NetworkAccessSection() override;

    QWidget* networkPart() const { return networkPart_; }
    QLabel* networkFooter() const { return footer_; }
    QWidget* clientsPart() const { return clientsPart_; }

    QCheckBox* networkSwitch() const { return switch_; }
    QLineEdit* portField() const { return port_; }
    MiddleElidedLabel* addressLabel() const { return address_; }
    MiddleElidedLabel* fingerprintLabel() const { return fingerprint_; }
    QToolButton* copyFingerprintButton() const { return copyFingerprint_; }
    QPushButton* addClientButton() const { return addClient_; }
    QLabel* emptyText() const { return empty_; }

    std::optional<QString> fingerprint() const { return fingerprintText_; }
    // The clients in the list's order, oldest first.
    QList<ServerUser*> users() const;
    // One row per client, in that order.
    QList<QWidget*> rows() const { return rows_; }
    // The cached answer of whether a client's token item exists; none before it came.
    std::optional<bool> tokenExists(const QUuid& id) const;
    ServerUserEditor* editor() const { return editor_; }
    // The delete confirmation or an alert, while one is open.
    QMessageBox* dialog() const { return dialog_; }
    std::optional<QString> addUserError() const { return addUserError_; }

    static QString networkAddress(int port);

    void setAllowsNetworkAccess(bool allowed);
    // A port equal to the stored one changes nothing; the range is the server's to judge.
    void setNetworkPort(int port);
    // The pane's load step, and the refresh after each switch.
    void refreshFingerprint(std::function<void()> done);
    void addClient();
    void editClient(ServerUser* user);
    void askToDelete(ServerUser* user);
    // Saves the client's removal first; only then are its secrets and list entries removed.
    void deleteClient(ServerUser* user);
    void setClientEnabled(ServerUser* user, bool enabled);

Q_SIGNALS:
    void fingerprintChanged();
    void clientsChanged();
    void editorOpened();

private:
    void buildNetwork();
    void buildClients();
    void refreshNetwork();
    void watchContainer();
    void rebuildRows();
    void refreshTokenStates();
    void showAlert(const QString& title, const QString& text);
    ModelContext* context() const;

    ServerPane& pane_;
    QWidget* networkPart_ = nullptr;
    QLabel* footer_ = nullptr;
    QWidget* clientsPart_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QWidget* portRow_ = nullptr;
    QLineEdit* port_ = nullptr;
    QWidget* addressRow_ = nullptr;
    MiddleElidedLabel* address_ = nullptr;
    QWidget* certificateRow_ = nullptr;
    MiddleElidedLabel* fingerprint_ = nullptr;
    QToolButton* copyFingerprint_ = nullptr;
    QPushButton* addClient_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    QList<QWidget*> rows_;

    std::optional<QString> fingerprintText_;
    quint64 fingerprintRound_ = 0;
    LiveQuery* query_ = nullptr;
    QHash<QUuid, bool> tokenExists_;
    quint64 tokenRound_ = 0;
    QPointer<ServerUserEditor> editor_;
    QPointer<QMessageBox> dialog_;
    std::optional<QString> addUserError_;
};
