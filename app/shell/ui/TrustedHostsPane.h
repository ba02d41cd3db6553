#pragma once

class MiddleElidedLabel;

#include <QList>
#include <QPointer>
#include <QWidget>

class Connection;
class LiveQuery;
class ModelContext;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SSHTunnel;
struct ConnectionFields;

// One connection whose server identity is pinned: its name, where it points and what kind of
// pin it is, the fingerprint, and a forget button. Every text is plain: names and pins can be
// written by automation.
class TrustedHostRow : public QWidget {
    Q_OBJECT
public:
    explicit TrustedHostRow(Connection& connection, QWidget* parent = nullptr);

    // The pin is an SSH host key (SSH and SFTP connections), else a TLS certificate.
    static bool isSSHHostKey(const Connection& connection);
    // The first present of host, bucket and endpoint (an empty text counts), else the name.
    static QString hostLabel(const ConnectionFields& fields, const QString& name);
    // "SHA256:" and unpadded Base64 for an SSH key that reads as a fingerprint, else the grouped form.
    static QString fingerprintText(const QString& pin, bool sshHostKey);

    Connection* connection() const;
    MiddleElidedLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* fingerprintLabel() const { return m_fingerprint; }
    QToolButton* forgetButton() const { return m_forget; }

Q_SIGNALS:
    void removeRequested();

private:
    QPointer<Connection> m_connection;
    MiddleElidedLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_fingerprint = nullptr;
    QToolButton* m_forget = nullptr;
};

// The switch of "syncSecretsWithICloud", shown at its stored value. Nothing syncs secrets
// between computers here, so the switch is disabled and the footer says so.
class SecretsSyncSection : public QWidget {
    Q_OBJECT
public:
    explicit SecretsSyncSection(QWidget* parent = nullptr);
    QCheckBox* toggle() const { return m_toggle; }
    QLabel* footer() const { return m_footer; }

private:
    QCheckBox* m_toggle = nullptr;
    QLabel* m_footer = nullptr;
};

// The Security pane: the secrets switch, the pinned server identities of connections and the
// pinned bastion keys of tunnels, each forgotten after a confirmation, and the Microsoft Entra
// sign-out. The lists follow the store; a forget that cannot be saved is rolled back and said.
class TrustedHostsPane : public QWidget {
    Q_OBJECT
public:
    explicit TrustedHostsPane(ModelContext* context, QWidget* parent = nullptr);
    ~TrustedHostsPane() override;

    // Display address, " - ", the pin's first 16 characters, then "...".
    static QString bastionLine(const SSHTunnel& tunnel);

    SecretsSyncSection* secretsSection() const { return m_secrets; }
    QWidget* emptyState() const { return m_empty; }
    QGroupBox* hostsSection() const { return m_hosts; }
    QGroupBox* bastionSection() const { return m_bastions; }
    QGroupBox* entraSection() const { return m_entra; }
    const QList<TrustedHostRow*>& hostRows() const { return m_hostRows; }
    // One per pinned tunnel: its title, its line and its "Forget" button.
    struct BastionRow {
        SSHTunnel* tunnel = nullptr;
        QLabel* title = nullptr;
        QLabel* line = nullptr;
        QPushButton* forget = nullptr;
    };
    const QList<BastionRow>& bastionRows() const { return m_bastionRows; }
    QPushButton* signOutButton() const { return m_signOut; }
    // The open confirmation or alert, none when there is none.
    QMessageBox* confirmation() const;
    QMessageBox* alert() const;

    // Asks before forgetting; the destructive button runs the forget.
    void confirmForgetHost(Connection* connection);
    void confirmForgetTunnelKey(SSHTunnel* tunnel);
    void forgetHost(Connection* connection);
    void forgetTunnelKey(SSHTunnel* tunnel);
    void signOutOfEntra();

private:
    void rebuild();
    void showAlert(const QString& title, const QString& text);
    QMessageBox* confirm(const QString& title, const QString& message, const QString& action);

    QPointer<ModelContext> m_context;
    LiveQuery* m_connections = nullptr;
    LiveQuery* m_tunnels = nullptr;
    QVBoxLayout* m_column = nullptr;
    SecretsSyncSection* m_secrets = nullptr;
    QWidget* m_empty = nullptr;
    QGroupBox* m_hosts = nullptr;
    QLabel* m_hostsFooter = nullptr;
    QGroupBox* m_bastions = nullptr;
    QLabel* m_bastionsFooter = nullptr;
    QGroupBox* m_entra = nullptr;
    QPushButton* m_signOut = nullptr;
    QList<TrustedHostRow*> m_hostRows;
    QList<BastionRow> m_bastionRows;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_alert;
    bool m_entraSignedOut = false;
};
