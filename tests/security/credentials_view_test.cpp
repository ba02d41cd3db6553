// The credentials page over gnome-keyring in a private D-Bus session, driven offscreen: counts,
// search, row texts, the usage popover and deletion, with the secret items really stored.
#include "KeyringTools.h"
#include "PrintQString.h"
#include "connect/CredentialsListModel.h"
#include "connect/SecretPresenceCache.h"
#include "library/Connection.h"
#include "library/ConnectionFields.h"
#include "library/Credential.h"
#include "library/Workspace.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/CredentialRow.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/UsagePopover.h"
#include "support/Peers.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace credentials_view_test {

constexpr int waitMs = 30000;

QString storePath() {
    const QString dir = QDir::tempPath() + QStringLiteral("/credentials-view-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

QStringList rowLabels(const CredentialsView& view) {
    QStringList out;
    for (CredentialRow* row : view.rows()) out.append(row->labelText()->text());
    return out;
}

void search(CredentialsView& view, const QString& text) {
    view.searchField()->setText(text);
    QCoreApplication::processEvents();
}

class CredentialsPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        KeychainStore::registerWithLibrary();
    }
    void SetUp() override { KeychainStore::setBackend(nullptr); }
    void TearDown() override {
        for (const QUuid& id : owners)
            for (SecretSlot slot : {SecretSlot::secret, SecretSlot::passphrase}) KeychainStore::deleteItem(id, slot);
    }
    // A credential created `order` seconds after the first, with its secret stored when given.
    Credential* credential(widgettest::Library& lib, const QString& label, CredentialType type, const QString& identity,
                           const QString& notes, const QString& secret = QStringLiteral("s3cret")) {
        auto* c = new Credential(label, type, identity, notes, 0);
        c->setCreatedAt(QDateTime::fromSecsSinceEpoch(1700000000 + owners.size()));
        lib.context->insert(c);
        owners.append(c->id());
        if (!secret.isEmpty() && !KeychainStore::save(secret, c->id(), SecretSlot::secret, SecretScope::synced))
            qFatal("could not store a secret");
        return c;
    }
    Connection* using_(widgettest::Library& lib, Credential* c, const QString& name, const QString& host = QString(),
                       Workspace* w = nullptr) {
        Connection* connection = lib.connection(name, ConnectionKind::postgres, w);
        if (!host.isEmpty()) {
            ConnectionFields fields = connection->fields();
            fields.host = host;
            connection->setFields(fields);
        }
        connection->setCredential(c);
        return connection;
    }
    void waitForAnswers(CredentialsView& view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.model()->presence()->pending() == 0; }, waitMs));
    }
    QList<QUuid> owners;
};

TEST_F(CredentialsPage, CountsAndSearchFollowTheWordsOverEveryTextOfACredential) {
    widgettest::Library lib(storePath());
    {
        CredentialsView view(lib.context);
        view.resize(1000, 700);
        view.show();
        EXPECT_TRUE(view.header()->subtitleLabel()->isHidden());
        EXPECT_FALSE(view.searchField()->isVisible());
        EXPECT_EQ(view.currentContent(), view.emptyState());
        EXPECT_EQ(view.emptyTitle()->text(), QStringLiteral("No Credentials Yet"));
        EXPECT_TRUE(view.footerNote()->isVisible());
        EXPECT_EQ(view.footerNote()->text(),
                  QStringLiteral("Secrets are stored in the Keychain, never in the Orvel database or exports."));
        EXPECT_EQ(view.newButton()->text(), QStringLiteral("New Credential"));
        EXPECT_EQ(view.emptyStateButton()->text(), QStringLiteral("New Credential\u2026"));
    }

    Credential* prod = credential(lib, QStringLiteral("Prod DB"), CredentialType::usernamePassword, QStringLiteral("app"),
                                  QStringLiteral("orange billing"));
    ASSERT_FALSE(lib.context->save());
    {
        CredentialsView view(lib.context);
        view.show();
        EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 credential"));
        EXPECT_TRUE(view.searchField()->isVisible());
        EXPECT_EQ(view.currentContent(), view.list());
    }

    credential(lib, QStringLiteral("Deploy key"), CredentialType::sshKey, QStringLiteral("deploy"), QStringLiteral("yearly"));
    credential(lib, QStringLiteral("Backup"), CredentialType::sshKey, QStringLiteral("backup"), QString());
    credential(lib, QStringLiteral("AWS"), CredentialType::accessKeySecret, QStringLiteral("AKIA1"), QString());
    credential(lib, QStringLiteral("Token"), CredentialType::apiToken, QString(), QString());
    Credential* server = credential(lib, QStringLiteral("App server"), CredentialType::usernamePassword,
                                    QStringLiteral("stage"), QStringLiteral("orange team"));
    credential(lib, QStringLiteral("Archive"), CredentialType::usernamePassword, QStringLiteral("archiver"), QString());
    using_(lib, prod, QStringLiteral("Billing DB"), QStringLiteral("db.billing.test"));
    using_(lib, server, QStringLiteral("Staging"), QStringLiteral("stage.test"));
    ASSERT_FALSE(lib.context->save());

    CredentialsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    waitForAnswers(view);
    const QStringList all{QStringLiteral("Prod DB"), QStringLiteral("Deploy key"), QStringLiteral("Backup"),
                          QStringLiteral("AWS"),     QStringLiteral("Token"),      QStringLiteral("App server"),
                          QStringLiteral("Archive")};
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("7 credentials"));
    EXPECT_EQ(rowLabels(view), all);

    struct Case {
        QString text;
        QStringList shown;
        QString subtitle;
    };
    const QList<Case> cases = {
        // "orange" is in both notes, "app" in one's login and the other's label.
        {QStringLiteral("orange app"), {QStringLiteral("Prod DB"), QStringLiteral("App server")}, QStringLiteral("2 of 7 credentials")},
        {QStringLiteral("ssh key"), {QStringLiteral("Deploy key"), QStringLiteral("Backup")}, QStringLiteral("2 of 7 credentials")},
        {QStringLiteral("DB.BILLING"), {QStringLiteral("Prod DB")}, QStringLiteral("1 of 7 credentials")},
        {QStringLiteral("staging"), {QStringLiteral("App server")}, QStringLiteral("1 of 7 credentials")},
        {QStringLiteral("   "), all, QStringLiteral("7 credentials")},
    };
    for (const Case& c : cases) {
        search(view, c.text);
        EXPECT_EQ(view.currentContent(), view.list()) << c.text.toStdString();
        EXPECT_EQ(rowLabels(view), c.shown) << c.text.toStdString();
        EXPECT_EQ(view.header()->subtitleLabel()->text(), c.subtitle) << c.text.toStdString();
    }

    search(view, QStringLiteral("  nothing here \n"));
    EXPECT_EQ(view.currentContent(), view.noResults());
    EXPECT_EQ(view.noResults()->titleLabel()->text(), SearchEmptyView::titleFor(QStringLiteral("nothing here")));
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("0 of 7 credentials"));
    EXPECT_TRUE(view.footerNote()->isVisible());
}

}  // namespace credentials_view_test
