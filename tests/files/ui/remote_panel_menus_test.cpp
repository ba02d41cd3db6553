/*
 * Checks the remote panel's context menu, mostly as data. RemoteMenuFacts describe the connection,
 * its rows, the local entries and what is permitted; contextMenu turns them and the selected tags
 * into a list of RemoteMenuItem, which is compared by title, payload and enabled state. The last
 * part builds an ItemsMenu from such a list, to see which choice the menu carries out itself and
 * which it reports through itemChosen.
 */
#include "files/backends/RemoteFileBackend.h"
#include "files/browser/RemotePanelModel.h"
#include "files/ui/RemotePanelMenus.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace remote_panel_menus_test {

using Action = RemoteMenuItem::Action;

// The name is the last section of the path: "/logs/a.log" gives "a.log". The full path is what the
// tests pass as the selected tag.
RemoteRow remoteMenuRow(const QString& path, bool isDirectory) {
    RemoteRow row;
    row.path = path;
    row.name = path.section(QLatin1Char('/'), -1);
    row.isDirectory = isDirectory;
    row.size = isDirectory ? 0 : 5;
    return row;
}

// Sets just the URL and the folder flag, so the name to match with a remote row can come only from
// the URL's last component.
LocalEntry remoteMenuLocal(const QString& name, bool isDirectory) {
    LocalEntry entry;
    entry.url = QUrl::fromLocalFile(QStringLiteral("/home/me/") + name);
    entry.isDirectory = isDirectory;
    return entry;
}

// Flattens a menu to its titles, with a dash for a divider, so that order and grouping compare in
// one step. The children of a submenu are not included; a caller passes them in separately.
QStringList remoteMenuTitles(const QList<RemoteMenuItem>& items) {
    QStringList out;
    for (const RemoteMenuItem& item : items)
        out.append(item.kind == RemoteMenuItem::Kind::divider ? QStringLiteral("—") : item.title);
    return out;
}

// Returns a new value on each call, so a case can change one flag without touching the others.
RemoteMenuFacts sftpFacts() {
    RemoteMenuFacts facts;
    facts.backend = remoteFileBackend(ConnectionKind::sftp);
    facts.rows = {remoteMenuRow("/logs", true), remoteMenuRow("/a.txt", false)};
    // A local folder named like the remote folder, and one named like the remote file.
    facts.localEntries = {remoteMenuLocal("logs", true), remoteMenuLocal("a.txt", true)};
    facts.canManageFiles = true;
    facts.canUpload = true;
    facts.connectionID = QUuid::createUuid();
    return facts;
}

TEST(RemotePanelMenus, ItemsByConnectionAndClick) {
    const QString d = QStringLiteral("—");
    // Both flags go off together. The file then loses Rename, Delete, New Folder and New File but
    // keeps Edit, Download, Copy Path and Refresh.
    RemoteMenuFacts readOnly = sftpFacts();
    readOnly.canManageFiles = false;
    readOnly.canUpload = false;
    const struct {
        const char* what;
        RemoteMenuFacts facts;
        QStringList tags;
        QStringList titles;
    } cases[] = {
        {"parent row",
         sftpFacts(),
         {RemotePanelModel::parentRowSelection()},
         {"New Folder…", "New File…", d, "Refresh"}},
        {"empty space", sftpFacts(), {}, {"New Folder…", "New File…", d, "Refresh"}},
        {"folder with a local namesake folder",
         sftpFacts(),
         {"/logs"},
         {"Open", "Download", "Compare with Local Folder", "Copy Path", d, "Rename…", "Delete…", d, "New Folder…",
          "New File…", d, "Refresh"}},
        {"file whose local namesake is a folder",
         sftpFacts(),
         {"/a.txt"},
         {"Edit", "Download", "Copy Path", d, "Rename…", "Delete…", d, "New Folder…", "New File…", d, "Refresh"}},
        {"read-only file", readOnly, {"/a.txt"}, {"Edit", "Download", "Copy Path", d, "Refresh"}},
        // The first tag decides Open or Edit; the rest act on both.
        {"two rows",
         sftpFacts(),
         {"/a.txt", "/logs"},
         {"Edit", "Download", "Copy 2 Paths", d, "Delete…", d, "New Folder…", "New File…", d, "Refresh"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remoteMenuTitles(RemotePanelMenus::contextMenu(c.tags, c.facts)), c.titles) << c.what;

    const QList<RemoteMenuItem> folder = RemotePanelMenus::contextMenu({"/logs"}, sftpFacts());
    // The indexes follow the title list of the "/logs" case above: 1 is Download, 2 is Compare
    // with Local Folder and 6 is Delete.
    EXPECT_EQ(folder.at(2).localEntry->url.fileName(), "logs");
    EXPECT_EQ(folder.at(1).items.size(), 1);
    EXPECT_EQ(folder.at(1).items.first().path, "/logs");
    EXPECT_TRUE(folder.at(1).items.first().isDirectory);
    // The delete item is destructive; Refresh waits while a folder loads.
    EXPECT_TRUE(folder.at(6).destructive);
    RemoteMenuFacts loading = sftpFacts();
    loading.isLoading = true;
    loading.isComparing = true;
    // Two flags, two items: isLoading disables Refresh, the last one, and isComparing disables the
    // comparison, which stays in the menu at index 2 instead of vanishing and shifting the rest.
    const QList<RemoteMenuItem> busy = RemotePanelMenus::contextMenu({"/logs"}, loading);
    EXPECT_FALSE(busy.last().enabled);
    EXPECT_FALSE(busy.at(2).enabled);
}

TEST(RemotePanelMenus, PathCopyingByStoreAndCount) {
    // The permissions and local entries stay at their defaults, since this test looks only at the
    // copy items and Download.
    RemoteMenuFacts s3;
    s3.backend = remoteFileBackend(ConnectionKind::s3);
    s3.rows = {remoteMenuRow("/logs/a.log", false), remoteMenuRow("/logs/b.log", false),
               remoteMenuRow("/logs/c.log", false)};
    s3.fields.bucket = QStringLiteral("photos");
    s3.fields.region = QStringLiteral("eu-west-1");

    const QList<RemoteMenuItem> withBucket = RemotePanelMenus::contextMenu({"/logs/a.log"}, s3);
    // Found by kind, so the check does not depend on where the submenu sits. The result is
    // compared with end() before it is read.
    const auto submenu = std::find_if(withBucket.begin(), withBucket.end(),
                                      [](const RemoteMenuItem& i) { return i.kind == RemoteMenuItem::Kind::submenu; });
    ASSERT_NE(submenu, withBucket.end());
    EXPECT_EQ(submenu->title, "Copy Path");
    EXPECT_EQ(remoteMenuTitles(submenu->children), (QStringList{"Key", "S3 URI", "Object URL"}));
    // The key is the path without its leading slash: "/logs/a.log" becomes "logs/a.log". The URI
    // puts the scheme and the bucket in front of that key.
    EXPECT_EQ(submenu->children.at(0).copyText, "logs/a.log");
    EXPECT_EQ(submenu->children.at(1).copyText, "s3://photos/logs/a.log");

    RemoteMenuFacts noBucket = s3;
    // Without a bucket there is nothing to build a URI or an object URL from, so the submenu gives
    // way to one plain action that copies the key.
    noBucket.fields.bucket.reset();
    const struct {
        const char* what;
        RemoteMenuFacts facts;
        QString tag;
        QString copied;
    } single[] = {{"S3 without a bucket", noBucket, "/logs/a.log", "logs/a.log"},
                  {"SFTP file", sftpFacts(), "/a.txt", "/a.txt"}};
    for (const auto& c : single) {
        const QList<RemoteMenuItem> items = RemotePanelMenus::contextMenu({c.tag}, c.facts);
        const auto copy =
            std::find_if(items.begin(), items.end(), [](const RemoteMenuItem& i) { return i.title == "Copy Path"; });
        ASSERT_NE(copy, items.end()) << c.what;
        EXPECT_EQ(copy->kind, RemoteMenuItem::Kind::action) << c.what;
        EXPECT_EQ(copy->copyText, c.copied) << c.what;
    }

    // Three rows: three lines, each that row's key, in listing order; chosen from the menu it
    // lands on the clipboard.
    const QList<RemoteMenuItem> three =
        RemotePanelMenus::contextMenu({"/logs/c.log", "/logs/a.log", "/logs/b.log"}, s3);
    // The tags come in as c, a, b while the rows are listed as a, b, c; the copied text has to
    // follow the rows.
    const auto copyAll =
        std::find_if(three.begin(), three.end(), [](const RemoteMenuItem& i) { return i.title == "Copy 3 Paths"; });
    ASSERT_NE(copyAll, three.end());
    EXPECT_EQ(copyAll->copyText, "logs/a.log\nlogs/b.log\nlogs/c.log");
    // A known text goes in first, so the check below cannot pass on something the clipboard
    // already held.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Counts what the menu hands on. Copying is done by the menu itself, so the count is still 0
    // after it; Download is left to the listener and makes it 1.
    int ran = 0;
    auto menu = std::make_unique<RemotePanelMenus::ItemsMenu>(three);
    QObject::connect(menu.get(), &RemotePanelMenus::ItemsMenu::itemChosen, [&](const RemoteMenuItem&) { ++ran; });
    for (QAction* a : menu->actions())
        if (a->text() == "Copy 3 Paths") a->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "logs/a.log\nlogs/b.log\nlogs/c.log");
    EXPECT_EQ(ran, 0);
    for (QAction* a : menu->actions())
        if (a->text() == "Download") a->trigger();
    EXPECT_EQ(ran, 1);
}

}  // namespace remote_panel_menus_test
