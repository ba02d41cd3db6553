/*
 * Checks which project files open in the built-in editor and which belong to the desktop's default
 * application. One test starts this same binary once per desktop set-up and passes the variant's
 * name in an environment variable; the other side of the pair reads it, builds a temporary desktop
 * and project folder, and compares the results with a table. The "viewers" variant goes further:
 * it launches a real script, then drives selections through the project model and the notes model.
 * The XDG variables have to be in place before the first application lookup in the child. The last
 * test needs no desktop, because it asks for content types by file name.
 */
#include "workspace/FileTypes.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/WorkspaceNotesModel.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace project_file_opening_test {

// Each desktop set-up runs in a child process of this test binary: GIO reads the application
// registry once per process.
constexpr const char* variantVariable = "ORVEL_OPENING_VARIANT";

// Creates missing parent folders and replaces any earlier content. The extra bits are added to the
// file's present permissions after closing, so ExeOwner makes a script runnable without losing
// read or write access. It returns void because ASSERT_TRUE can only be used in such a function.
void write(const QString& path, const QByteArray& bytes, QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
    f.close();
    if (extra) f.setPermissions(f.permissions() | extra);
}

// Desktop applications that append "<name> <file>" to a log, and the defaults of one set-up.
class Desktop {
public:
    // Both arguments are raw lines for mimeapps.list, and each line must end with a newline: the
    // "[Removed Associations]" header is appended straight after the defaults.
    explicit Desktop(const QByteArray& defaults, const QByteArray& removed = {}) {
        const QString data = dir_.path() + "/data";
        // The four viewers claim the same four types, so having a matching MimeType does not
        // single one out. The defaults passed by the variant decide which viewer gets a file.
        for (const char* name : {"textview", "pdfview", "imageview", "otherview"}) {
            const QString script = dir_.path() + "/bin/" + name + ".sh";
            // Logging the name together with the argument lets a test tell which application ran
            // and which file it received.
            write(script, "#!/bin/sh\necho \"" + QByteArray(name) + " $1\" >> " + QFile::encodeName(log()) + "\n",
                  QFile::ExeOwner);
            write(data + "/applications/" + name + ".desktop",
                  "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) +
                      "\nExec=" + QFile::encodeName(script) +
                      " %f\nMimeType=text/plain;application/pdf;image/png;application/octet-stream;\n");
        }
        // An entry under the program's own name, claiming PDF alone. The variant that makes it the
        // PDF default expects such a file to stay in the editor.
        write(data + "/applications/orvel.desktop",
              "[Desktop Entry]\nType=Application\nName=Orvel\nExec=/bin/true %f\nMimeType=application/pdf;\n");
        QByteArray list = "[Default Applications]\n" + defaults;
        if (!removed.isEmpty()) list += "[Removed Associations]\n" + removed;
        write(dir_.path() + "/config/mimeapps.list", list);
        // These take effect for the whole process and are not put back, which suits a child that
        // runs a single variant. XDG_DATA_DIRS is left alone, so applications installed on the
        // system remain visible beside the test ones.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + "/config"));
    }
    QString log() const { return dir_.path() + "/launched.log"; }
    // A log that does not exist yet reads as empty, so callers can poll this until the launched
    // script has written its line.
    QByteArray logged() const {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // An empty name gives the project folder itself, with a trailing slash; that is how the models
    // receive their root.
    QString project(const QString& name) const { return dir_.path() + "/project/" + name; }

private:
    // Holds the scripts, registry files, project and log, and deletes them on destruction, so a
    // Desktop has to outlive every check that uses its paths.
    QTemporaryDir dir_;
};

// The two answers are independent: photo.png has a default application and is editable too,
// data.zzz has one and is not editable, and pipe.txt is neither.
struct Expectation {
    const char* file;
    bool opensInDefaultApp;
    bool editable;
};

// Lists the project folder and checks each file's side.
void expectSides(const Desktop& desktop, std::initializer_list<Expectation> cases) {
    // The listing arrives through the event loop, hence the wait. It looks up the model's own
    // rootPath() instead of the string passed in, so the check does not depend on how the model
    // spells the path.
    ProjectFilesModel model;
    model.setRoot(desktop.project({}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(model.rootPath().value_or(QString())); }, 5000));
    for (const auto& c : cases) {
        const QString path = desktop.project(QString::fromLatin1(c.file));
        EXPECT_EQ(ProjectFiles::opensInDefaultApp(QUrl::fromLocalFile(path)), c.opensInDefaultApp) << c.file;
        // An editable file yields its own path back; one that is not editable yields nullopt.
        EXPECT_EQ(model.editablePath(path), c.editable ? std::optional<QString>(path) : std::nullopt) << c.file;
    }
}

// Selections over the model's session: what opens, what stays, what closes.
void expectSelections(const Desktop& desktop) {
    // Declared before the model, so it is destroyed after it.
    const SettledDocuments settled;
    ProjectFilesModel model;
    model.setRoot(desktop.project({}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(model.rootPath().value_or(QString())); }, 5000));
    EditorSession& session = *model.session();
    const QString notes = desktop.project("notes.txt");

    // The document is in the session as soon as select() returns, while its content loads later;
    // that is why the count is checked at once and the state is waited for.
    model.select(notes);
    ASSERT_EQ(session.documents().size(), 1);
    auto document = session.documents().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, 5000));
    EXPECT_EQ(document->identity().path, notes);
    EXPECT_EQ(session.activeDocumentID(), document->id());
    EXPECT_EQ(model.selectedDocument(), document);

    // A file for its default application: no active document, the clean one closed.
    model.select(desktop.project("report.pdf"));
    // The selection stays on the PDF although no document belongs to it: what is selected and what
    // is active are separate states.
    EXPECT_EQ(model.selection(), desktop.project("report.pdf"));
    EXPECT_TRUE(session.documents().isEmpty());
    EXPECT_FALSE(session.activeDocumentID().has_value());
    EXPECT_EQ(model.selectedDocument(), nullptr);

    model.select(notes);
    document = session.documents().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, 5000));
    // From here on the document is dirty, which is what keeps it in the session through the
    // following selections. The clean one above was closed by the same kind of move.
    document->setDirty(true);
    EXPECT_EQ(model.dirtyPaths(), QSet<QString>{notes});

    // A folder, then the dirty file again: activated, never opened twice.
    model.select(desktop.project("sub"));
    // The dirty document is still held but no longer active, since a folder has nothing to edit.
    EXPECT_EQ(session.documents().size(), 1);
    EXPECT_FALSE(session.activeDocumentID().has_value());
    // An image opens in the editor even though imageview is its default application. The dirty
    // text document stays first, so the new one is last in the list.
    model.select(desktop.project("photo.png"));
    ASSERT_EQ(session.documents().size(), 2);
    const auto photo = session.documents().last();
    // Its load ends here, not after the application object is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo->loadState().kind != DocumentLoadState::Kind::loading; }, 5000));
    // Going back closes the clean photo and reactivates the existing document: the count drops
    // from 2 to 1 and the ID is unchanged.
    model.select(notes);
    EXPECT_EQ(session.documents().size(), 1);
    EXPECT_EQ(session.activeDocumentID(), document->id());

    // Another root keeps the dirty document open.
    model.setRoot(desktop.project("sub"));
    EXPECT_FALSE(model.selection().has_value());
    EXPECT_EQ(session.documents(), QList<std::shared_ptr<EditorDocument>>{document});
    // Once clean, the document has no reason to stay, and the next selection change closes it,
    // even a change to no selection.
    document->setDirty(false);
    model.select(std::nullopt);
    EXPECT_TRUE(session.documents().isEmpty());
}

// A notes folder's files open by the same rules in the notes model's own session.
void expectNotesSelections(const Desktop& desktop) {
    const SettledDocuments settled;
    using Item = WorkspaceNotesModel::Item;
    WorkspaceNotesModel model;
    // Set by the completion callback of reload(); problem() is read after that, when the outcome
    // of the listing is known.
    bool listed = false;
    model.reload(desktop.project({}), [&] { listed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, 5000));
    ASSERT_FALSE(model.problem().has_value());
    EditorSession& session = *model.editorSession();
    const QString notes = desktop.project("notes.txt");
    const QString report = desktop.project("report.pdf");
    // These answers are given from the path alone, before anything is selected, and match the
    // editable column for the same three files in the "viewers" table.
    EXPECT_TRUE(WorkspaceNotesModel::opensInEditor(notes));
    EXPECT_FALSE(WorkspaceNotesModel::opensInEditor(report));
    EXPECT_TRUE(WorkspaceNotesModel::opensInEditor(desktop.project("photo.png")));

    model.select(Item::forFile(notes));
    const auto document = model.selectedDocument();
    ASSERT_TRUE(document);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, 5000));
    EXPECT_EQ(session.activeDocumentID(), document->id());

    // The PDF belongs to its viewer: no document is active, and the clean text file closed.
    model.select(Item::forFile(report));
    EXPECT_EQ(model.selection(), Item::forFile(report));
    EXPECT_FALSE(session.activeDocumentID().has_value());
    EXPECT_TRUE(session.documents().isEmpty());
    EXPECT_EQ(model.selectedDocument(), nullptr);
}

// 16 bytes from the hex text plus 64 zeros, 80 bytes in total. It fills both "program", which gets
// the execute bit, and "x.AppImage", which does not, so keeping the latter away from a default
// application cannot rest on permissions.
const QByteArray elf = QByteArray::fromHex("7f454c46020101000000000000000000") + QByteArray(64, '\0');

TEST(ProjectFileOpening, DesktopVariant) {
    const QByteArray variant = qgetenv(variantVariable);
    // In an ordinary run the variable is unset and this test skips itself; the work happens in the
    // child processes.
    if (variant.isEmpty()) GTEST_SKIP() << "run by ProjectFileOpening.EveryDesktopVariant";
    if (variant == "viewers") {
        // Text and application/octet-stream have different defaults here, so data.zzz goes to
        // otherview. The next variant gives both types the same default, and the same file then
        // stays in the editor.
        Desktop desktop("text/plain=textview.desktop\napplication/pdf=pdfview.desktop\nimage/png=imageview.desktop\n"
                        "application/octet-stream=otherview.desktop\n");
        // The content is a plain "x" even for the PDF and the PNG, so the expected results below
        // have to come from the names.
        for (const char* name : {"notes.txt", "data.zzz", "report.pdf", "photo.png"})
            write(desktop.project(QString::fromLatin1(name)), "x");
        write(desktop.project("program"), elf, QFile::ExeOwner);
        write(desktop.project("run.desktop"), "[Desktop Entry]\nType=Application\nExec=touch /tmp/pwned\n");
        write(desktop.project("x.AppImage"), elf);
        write(desktop.project("deploy.sh"), "#!/bin/sh\n", QFile::ExeOwner);
        // Differs from report.pdf by its execute bit, and that is enough to move it from the
        // viewer to the editor.
        write(desktop.project("viewer-made.pdf"), "%PDF", QFile::ExeOwner);
        QDir().mkpath(desktop.project("sub"));
        // Named like a text file but not a regular one, so it must be neither opened in an
        // application nor edited. The earlier writes have already created the project folder that
        // mkfifo needs.
        ASSERT_EQ(::mkfifo(QFile::encodeName(desktop.project("pipe.txt")).constData(), 0644), 0);
        expectSides(desktop, {{"notes.txt", false, true},
                              {"data.zzz", true, false},
                              {"report.pdf", true, false},
                              {"photo.png", true, true},
                              {"program", false, true},
                              {"run.desktop", false, true},
                              {"x.AppImage", false, true},
                              {"deploy.sh", false, true},
                              {"viewer-made.pdf", false, true},
                              {"pipe.txt", false, false}});
        // The expected values are the desktop file's ID and its Name entry, as written by Desktop.
        EXPECT_EQ(ProjectFiles::defaultApplication(QUrl::fromLocalFile(desktop.project("report.pdf"))),
                  (ProjectFiles::Application{"pdfview.desktop", "pdfview"}));
        // What could run code, and what is no regular file, is never handed over.
        for (const char* refused : {"program", "run.desktop", "x.AppImage", "deploy.sh", "viewer-made.pdf", "pipe.txt"})
            EXPECT_FALSE(ProjectFiles::launchInDefaultApp(QUrl::fromLocalFile(desktop.project(refused)))) << refused;
        ASSERT_TRUE(ProjectFiles::launchInDefaultApp(QUrl::fromLocalFile(desktop.project("report.pdf"))));
        // The script runs as a separate process, so its line appears some time after the launch
        // call returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.logged().isEmpty(); }, 5000));
        // Leaves time for a stray second line. The exact comparison then also shows that none of
        // the refused files above reached an application.
        QTest::qWait(200);
        EXPECT_EQ(desktop.logged(), "pdfview " + QFile::encodeName(desktop.project("report.pdf")) + "\n");
        expectSelections(desktop);
        expectNotesSelections(desktop);
    } else if (variant == "claimedByTextDefault") {
        Desktop desktop("text/plain=textview.desktop\napplication/octet-stream=textview.desktop\n"
                        "application/pdf=orvel.desktop\n");
        write(desktop.project("data.zzz"), "x");
        write(desktop.project("report.pdf"), "x");
        expectSides(desktop, {{"data.zzz", false, true}, {"report.pdf", false, true}});
        // With orvel.desktop as the default there is no other application to report, so the result
        // is empty and the PDF remains editable.
        EXPECT_FALSE(ProjectFiles::defaultApplication(QUrl::fromLocalFile(desktop.project("report.pdf"))).has_value());
    } else if (variant == "noApplication") {
        // The system's own applications for these types are taken off as well.
        QByteArray removed;
        // An empty default list would not be enough, since the viewers still claim these types
        // through MimeType. The variant relies on this list naming every application that claims
        // either type on the machine running it.
        for (const char* type : {"application/pdf", "application/octet-stream"})
            removed += QByteArray(type) +
                       "=display-im6.q16.desktop;gcr-viewer.desktop;textview.desktop;pdfview.desktop;"
                       "imageview.desktop;otherview.desktop;orvel.desktop;\n";
        Desktop desktop("", removed);
        write(desktop.project("data.zzz"), "x");
        write(desktop.project("report.pdf"), "x");
        expectSides(desktop, {{"data.zzz", false, true}, {"report.pdf", false, true}});
    } else {
        // A misspelt or newly added variant name fails here instead of passing with nothing
        // checked.
        FAIL() << "unknown variant " << variant.constData();
    }
}

TEST(ProjectFileOpening, EveryDesktopVariant) {
    // A process that already has a variant set must not start further children.
    if (!qgetenv(variantVariable).isEmpty()) GTEST_SKIP();
    for (const char* variant : {"viewers", "claimedByTextDefault", "noApplication"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(variantVariable), QString::fromLatin1(variant));
        child.setProcessEnvironment(env);
        // Merges both streams so that a failure in the child shows its full output in the parent's
        // message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ProjectFileOpening.DesktopVariant")});
        ASSERT_TRUE(child.waitForFinished(60000)) << variant;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << variant << "\n" << output.constData();
        // The exit code alone would not do: a run whose test was skipped also exits with 0, but
        // reports 0 passed tests.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << variant << "\n" << output.constData();
    }
}

// The folder does not exist, so there is no content to look at. A name without an extension gives
// no type at all, an unknown extension gives application/octet-stream, and the case of the
// extension does not matter.
TEST(ProjectFileOpening, ContentTypeByNameOnly) {
    const struct {
        const char* name;
        std::optional<QString> type;
    } cases[] = {
        {"README", std::nullopt},
        {"notes.md", QStringLiteral("text/markdown")},
        {"data.zzz", QStringLiteral("application/octet-stream")},
        {"photo.PNG", QStringLiteral("image/png")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectFiles::contentType(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + c.name)), c.type)
            << c.name;
    for (const QString& type : {QStringLiteral("text/plain"), QStringLiteral("application/json")})
        EXPECT_TRUE(ProjectFiles::editorTypes().contains(type)) << qPrintable(type);
}

}  // namespace project_file_opening_test
