// The source bar over real documents loaded from files in the test's home, some of which say
// they live on a server, and the window's state with the connection tabs open; offscreen.
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/DocumentSourceBar.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"
#include "support/TestEnv.h"
#include "widgets/ui/UiStyle.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace document_source_bar_test {

// A file in the test's home that names another source and other rights.
class SourceBackend : public LocalDocumentBackend {
public:
    // The bytes come from the file at `url`, while the identity and the rights are whatever the
    // test hands in. A document can thus claim to live on a server without any network.
    SourceBackend(const QUrl& url, DocumentIdentity identity, std::optional<DocumentCapabilities> capabilities)
        : LocalDocumentBackend(url), identity_(std::move(identity)), capabilities_(std::move(capabilities)) {}
    DocumentIdentity identity() const override { return identity_; }
    // Without rights of its own it reports those of the local file.
    DocumentCapabilities capabilities() const override {
        return capabilities_ ? *capabilities_ : LocalDocumentBackend::capabilities();
    }

private:
    DocumentIdentity identity_;
    std::optional<DocumentCapabilities> capabilities_;
};

// Members are destroyed in reverse order: the bar goes before the document and the state it was
// given, and `owner` goes last because the connections are its children and `ui` still points to
// them.
class DocumentSourceBarTest : public ::testing::Test {
protected:
    // Opens a tab for a new connection. The fields are set before openConnection(), since the tab
    // opens without a stored login only if asksForLogin is already true. The check on the open tab
    // stops a later wrong label from being blamed on the bar.
    Connection* connection(ConnectionKind kind, const QString& name,
                           std::optional<QString> startFolder = std::nullopt) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr);
        c->setParent(&owner);
        ConnectionFields fields;
        fields.path = startFolder;
        // A tab opens without a stored login when the login is asked for.
        fields.asksForLogin = true;
        c->setFields(fields);
        ui.openConnection(*c);
        EXPECT_TRUE(ui.openConnections().contains(c));
        return c;
    }
    // A loaded document shown by a bar; the identity's path is the file's unless given.
    DocumentSourceBar* show(std::optional<DocumentIdentity> identity = std::nullopt,
                            std::optional<DocumentCapabilities> capabilities = std::nullopt,
                            const QByteArray& bytes = "int main;\n") {
        // Some tests call this once per case, so each call gets a folder of its own. The tail
        // /src/main.c stays fixed and can be checked.
        static std::atomic<int> counter{0};
        const QString dir =
            QString::fromStdString(orveltest::testHome()) + QStringLiteral("/source-bar-%1/src").arg(counter++);
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/main.c");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        const QUrl url = QUrl::fromLocalFile(path);
        // The fallback is the identity that a plain local backend gives for the same file.
        DocumentIdentity id = identity.value_or(LocalDocumentBackend(url).identity());
        document = std::make_shared<EditorDocument>(std::make_shared<SourceBackend>(url, id, capabilities));
        // The size handed over is the true length: the default "int main;\n" has 10 bytes, hence
        // the formatByteCount(10) in the tests.
        const QFuture<void> loaded = document->open(bytes.size(), true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, 20000));
        // A second call deletes the earlier bar here, so a pointer to it or to its child widgets
        // must not be kept across calls.
        bar = std::make_unique<DocumentSourceBar>(document, &ui);
        bar->resize(800, 30);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar.get();
    }
    // Builds only the identity; nothing is contacted. With a null connection the id stays unset.
    DocumentIdentity remote(DocumentProvider provider, const Connection* c, const QString& remotePath,
                            const QString& authority = QStringLiteral("server1")) {
        DocumentIdentity id;
        id.provider = provider;
        id.connectionID = c ? std::optional(c->id()) : std::nullopt;
        id.authority = authority;
        id.path = remotePath;
        return id;
    }
    // Gives the shown texts in the order of this list, which is the order the tests compare
    // against, whatever the layout. isVisibleTo() asks whether a badge would show if the bar did,
    // so the result does not depend on the window itself being visible.
    QStringList badges() const {
        QStringList shown;
        for (QLabel* badge : {bar->readOnlyBadge(), bar->copyBadge(), bar->editedBadge(), bar->sizeLabel()})
            if (badge->isVisibleTo(bar.get())) shown << badge->text();
        if (bar->hexToggle()->isVisibleTo(bar.get())) shown << QStringLiteral("hex");
        return shown;
    }

    QObject owner;
    UIState ui;
    QString path;
    std::shared_ptr<EditorDocument> document;
    std::unique_ptr<DocumentSourceBar> bar;
};

TEST_F(DocumentSourceBarTest, AWritableLocalFileShowsWhereItIsAndItsSize) {
    show();
    EXPECT_EQ(bar->symbolName(), QStringLiteral("internaldrive"));
    EXPECT_EQ(bar->kindLabel(), QStringLiteral("Local"));
    EXPECT_EQ(bar->title(), QStringLiteral("This Computer"));
    EXPECT_EQ(bar->tint(), UiStyle::withOpacity(UiStyle::secondary(bar->palette()), 0.55));
    EXPECT_EQ(bar->location(), document->identity().locationDescription() + QStringLiteral("/main.c"));
    EXPECT_TRUE(bar->location().endsWith(QStringLiteral("/src/main.c")));
    EXPECT_EQ(bar->locationLabel()->toolTip(), bar->location());
    EXPECT_EQ(badges(), QStringList{formatByteCount(10)});
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("Local This Computer, ") + bar->location());
    // An edit adds the mark; saving takes it away again.
    QTextCursor(document->storage()).insertText(QStringLiteral("x"));
    document->setDirty(true);
    // The size is still 10 although the text has grown by one character: it tells the size of the
    // source, not of the edited text.
    EXPECT_EQ(badges(), (QStringList{QStringLiteral("EDITED"), formatByteCount(10)}));
    document->setDirty(false);
    EXPECT_EQ(badges(), QStringList{formatByteCount(10)});
    // A size not yet known, or a failed load, shows none.
    EditorDocumentTesting::setByteSize(*document, -1);
    EXPECT_TRUE(badges().isEmpty());
    // The size is put back first, so that the empty list after the failed load comes from the load
    // state and not from an unknown size.
    EditorDocumentTesting::setByteSize(*document, 10);
    EXPECT_EQ(badges(), QStringList{formatByteCount(10)});
    DocumentError lost;
    lost.kind = DocumentError::Kind::connectivity;
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::unavailable(lost));
    EXPECT_TRUE(badges().isEmpty());
}

// Three things decide the badge of a document that can't be written. Where a copy can be saved it
// reads READ ONLY with a general tip; where a reason is given it reads READ ONLY with that reason
// as the tip; with neither it reads COPY. A writable document shows its size alone.
TEST_F(DocumentSourceBarTest, WhatCanBeWrittenBackDecidesTheBadge) {
    Connection* server = connection(ConnectionKind::sftp, QStringLiteral("web"));
    const QString reason =
        QStringLiteral("This connection is read-only. Change Access in the connection editor to allow writes.");
    const struct {
        bool canWrite, saveAs;
        std::optional<QString> reason;
        bool remote;
        QString badge, toolTip;
    } cases[] = {
        {false, true, std::nullopt, false, QStringLiteral("READ ONLY"),
         QStringLiteral("This can't be written back, but Save a Copy works.")},
        {false, false, reason, true, QStringLiteral("READ ONLY"), reason},
        {false, false, std::nullopt, true, QStringLiteral("COPY"),
         QStringLiteral("A copy taken when this was opened. There is nowhere to save it back to.")},
        {true, true, std::nullopt, false, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badge.toStdString());
        DocumentCapabilities capabilities;
        capabilities.canWrite = c.canWrite;
        capabilities.supportsSaveAs = c.saveAs;
        capabilities.readOnlyReason = c.reason;
        // Even the cases that claim /etc/motd on the server load the local main.c, so the size is
        // 10 bytes in every case.
        show(c.remote ? std::optional(remote(DocumentProvider::sftp, server, QStringLiteral("/etc/motd")))
                      : std::nullopt,
             capabilities);
        QStringList expected;
        if (!c.badge.isEmpty()) expected << c.badge;
        expected << formatByteCount(10);
        EXPECT_EQ(badges(), expected);
        if (!c.badge.isEmpty()) {
            QLabel* badge = c.badge == QStringLiteral("COPY") ? bar->copyBadge() : bar->readOnlyBadge();
            EXPECT_EQ(badge->toolTip(), UiStyle::plainToolTip(c.toolTip));
        }
    }
}

// The starting folder is cut off only at a folder boundary. /srv/app/logs/a.txt becomes
// logs/a.txt, with or without a slash after the start folder, but /srv/application/a.txt merely
// begins with the same letters and stays whole. /srv/app/ also stays whole, since cutting it would
// leave nothing to show.
TEST_F(DocumentSourceBarTest, RemotePathsReadBelowTheStartingFolder) {
    const struct {
        std::optional<QString> startFolder;
        QString path, shown;
    } cases[] = {
        {QStringLiteral("/srv/app"), QStringLiteral("/srv/app/logs/a.txt"), QStringLiteral("logs/a.txt")},
        {QStringLiteral("/srv/app/"), QStringLiteral("/srv/app/logs/a.txt"), QStringLiteral("logs/a.txt")},
        {QStringLiteral("/srv/app"), QStringLiteral("/srv/application/a.txt"),
         QStringLiteral("/srv/application/a.txt")},
        {QStringLiteral("/srv/app"), QStringLiteral("/srv/app/"), QStringLiteral("/srv/app/")},
        {QStringLiteral("/"), QStringLiteral("/srv/app/logs/a.txt"), QStringLiteral("/srv/app/logs/a.txt")},
        {QString(), QStringLiteral("/srv/app/logs/a.txt"), QStringLiteral("/srv/app/logs/a.txt")},
        // A name that would read backwards is shown without its direction override.
        {QStringLiteral("/srv/app"), QStringLiteral("/srv/app/logs/\u202Etxt.exe"), QStringLiteral("logs/txt.exe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString(c.startFolder.value_or("-") + u' ' + c.path).toStdString());
        // Each case adds another open tab named "web". Only the connection id in the identity
        // tells them apart, so a bar that looked the connection up by name could use the wrong
        // starting folder.
        Connection* server = connection(ConnectionKind::sftp, QStringLiteral("web"), c.startFolder);
        show(remote(DocumentProvider::sftp, server, c.path));
        EXPECT_EQ(bar->locationLabel()->text(), c.shown);
        // The tip keeps the full path even when the label is shortened; only the direction
        // override is removed from it.
        EXPECT_EQ(bar->locationLabel()->toolTip(), UiStyle::plainToolTip(QString(c.path).remove(QChar(0x202E))));
        EXPECT_EQ(bar->kindLabel(), QStringLiteral("SFTP"));
        EXPECT_EQ(bar->title(), QStringLiteral("web"));
        EXPECT_EQ(bar->tint(), server->iconColor());
    }
}

// While the tab is open, the chip takes its title and colour from the connection and its symbol
// from the connection's kind. Once the tab closes, the provider is all that is left: "S3" and
// "assets" both become "Amazon S3", with a plain document symbol and the muted tint. The location
// stays the same.
TEST_F(DocumentSourceBarTest, AClosedTabTurnsTheChipIntoTheProvidersForm) {
    Connection* bucket = connection(ConnectionKind::s3, QStringLiteral("assets"));
    show(remote(DocumentProvider::s3, bucket, QStringLiteral("img/logo.svg"), QStringLiteral("assets-bucket")));
    EXPECT_EQ(bar->kindLabel(), QStringLiteral("S3"));
    EXPECT_EQ(bar->symbolName(), symbolName(ConnectionKind::s3));
    EXPECT_EQ(bar->tint(), bucket->iconColor());
    // No events are run between this call and the checks, so the bar's answers must be right as
    // soon as closeTab() returns.
    ui.closeTab(bucket->id());
    EXPECT_EQ(bar->kindLabel(), QStringLiteral("Amazon S3"));
    EXPECT_EQ(bar->symbolName(), QStringLiteral("doc"));
    EXPECT_EQ(bar->tint(), UiStyle::withOpacity(UiStyle::secondary(bar->palette()), 0.55));
    EXPECT_EQ(bar->title(), QStringLiteral("Amazon S3"));
    EXPECT_EQ(bar->location(), QStringLiteral("img/logo.svg"));
}

TEST_F(DocumentSourceBarTest, CellValuesAndChipColours) {
    Connection* shop = connection(ConnectionKind::postgres, QStringLiteral("shop"));
    // A connection name in front of the authority is dropped together with its separator, " · " or
    // " / ", because the chip already shows it. Another name stays, and so does "shop" on its own,
    // which has no separator after it.
    const struct {
        QString authority, shown;
    } cases[] = {
        {QStringLiteral("shop · public.orders · note"), QStringLiteral("public.orders · note")},
        {QStringLiteral("shop / x"), QStringLiteral("x")},
        {QStringLiteral("other · public.orders"), QStringLiteral("other · public.orders")},
        {QStringLiteral("shop"), QStringLiteral("shop")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority.toStdString());
        // The path "note" is the same in each case, while the expected location follows the
        // authority.
        DocumentIdentity id = remote(DocumentProvider::cellValue, shop, QStringLiteral("note"), c.authority);
        show(id);
        EXPECT_EQ(bar->location(), c.shown);
        EXPECT_EQ(bar->locationLabel()->toolTip(), UiStyle::plainToolTip(c.shown));
    }
    // Red, green and blue weigh 0.299, 0.587 and 0.114. Full yellow gives 0.299 + 0.587 = 0.886
    // and takes dark text; full blue gives 0.114 and takes light text.
    EXPECT_NEAR(DocumentSourceBar::luminance(QColor(255, 255, 0)), 0.886, 1e-9);
    EXPECT_TRUE(DocumentSourceBar::prefersDarkText(QColor(255, 255, 0)));
    EXPECT_NEAR(DocumentSourceBar::luminance(QColor(0, 0, 255)), 0.114, 1e-9);
    EXPECT_FALSE(DocumentSourceBar::prefersDarkText(QColor(0, 0, 255)));
    shop->setIconColorHex(QStringLiteral("#FFFF00"));
    // The bar left from the last case above must follow the new colour without being built again.
    EXPECT_EQ(bar->tint(), shop->iconColor());
    EXPECT_EQ(bar->chipTextColor(),
              DocumentSourceBar::prefersDarkText(shop->iconColor()) ? QColor(Qt::black) : QColor(Qt::white));
    // Most of these kinds have a short label that fits the chip; postgres stands for a kind that
    // uses its display name unchanged.
    const struct {
        ConnectionKind kind;
        QString label;
    } labels[] = {
        {ConnectionKind::athena, "Athena"},
        {ConnectionKind::localFolder, "Local"},
        {ConnectionKind::s3, "S3"},
        {ConnectionKind::azureBlob, "Azure"},
        {ConnectionKind::gitRepository, "Git"},
        {ConnectionKind::dynamodb, "DynamoDB"},
        {ConnectionKind::svnWorkingCopy, "SVN"},
        {ConnectionKind::postgres, displayName(ConnectionKind::postgres)},
    };
    for (const auto& l : labels) EXPECT_EQ(DocumentSourceBar::kindLabel(l.kind), l.label);
}

TEST_F(DocumentSourceBarTest, TheHexToggleFlipsTheView) {
    // The length is given explicitly, and 60 zero bytes follow, making 64 bytes in all. The
    // document must keep them as raw data, which the toggle depends on.
    QByteArray binary("PK\x03\x04", 4);
    binary.append(QByteArray(60, '\0'));
    show(std::nullopt, std::nullopt, binary);
    ASSERT_TRUE(document->rawData());
    QToolButton* toggle = bar->hexToggle();
    ASSERT_TRUE(toggle->isVisibleTo(bar.get()));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("View as hex"));
    toggle->click();
    EXPECT_TRUE(document->isShowingHex());
    // The tip names what the next click will do, not the view now showing.
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Back to the normal view"));
    toggle->click();
    EXPECT_FALSE(document->isShowingHex());
    // Without raw bytes there is no toggle, whatever the view says.
    EditorDocumentTesting::setRawData(*document, std::nullopt);
    // Asking for the hex view must not bring the toggle back once the raw bytes are gone.
    document->setShowingHex(true);
    EXPECT_FALSE(toggle->isVisibleTo(bar.get()));
}

}  // namespace document_source_bar_test
