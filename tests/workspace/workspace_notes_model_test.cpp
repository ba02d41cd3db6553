/*
 * Checks how the notes model lists a folder, follows a selection, searches file contents and
 * creates or renames files, along with the content search itself. The model gets its listings and
 * searches through two functions, which HeldWork supplies: it records each request and answers
 * either when the test releases it or at once from the disk. That lets a test deliver answers late
 * or out of order and see that outdated ones change nothing. Results reach the model through
 * futures, so tests poll for them, and HeldWork has to outlive the model because its functions
 * refer back to it.
 */
#include "workspace/WorkspaceNotesModel.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace workspace_notes_model_test {

constexpr int waitMs = 5000;
using Item = WorkspaceNotesModel::Item;
using ListResult = WorkspaceNotesModel::ListResult;

// A temporary folder, removed with the object. It writes real files and also describes them the
// way a listing would, so a test can feed the model a listing that differs from the disk.
class Folder {
public:
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
    }
    // A failed ASSERT_TRUE returns from this helper alone; the test is marked as failed but
    // carries on.
    void file(const QString& relative, const QByteArray& bytes = {}) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(relative);
        f.write(bytes);
    }
    // The size is read from the disk at this moment, so the file has to be written first. The kind
    // is whatever the caller says and is not worked out from the content.
    NotesFolderFile listed(const QString& relative, NotesFolderFile::Kind kind = NotesFolderFile::Kind::text) const {
        NotesFolderFile f;
        f.url = QUrl::fromLocalFile(path(relative));
        f.relativePath = relative;
        f.size = QFileInfo(path(relative)).size();
        f.kind = kind;
        return f;
    }

private:
    QTemporaryDir dir_;
};

// Every listing and search the model asks for, answered when the test says so (or straight
// from the disk when passThrough is set).
struct HeldWork {
    struct Listing {
        QString path;
        std::shared_ptr<QPromise<ListResult>> promise;
    };
    struct Search {
        QString needle;
        std::shared_ptr<QPromise<QSet<QString>>> promise;
    };
    std::vector<Listing> listings;
    std::vector<Search> searches;
    bool passThrough = false;

    WorkspaceNotesModel::Lister lister() {
        return [this](const QString& path) {
            auto promise = std::make_shared<QPromise<ListResult>>();
            promise->start();
            // Recorded in both modes and before any answer, so tests can count requests and
            // release one by its index. In pass-through mode the entry just added is the last one,
            // hence size() - 1.
            listings.push_back({path, promise});
            if (passThrough) {
                // Runs on the calling thread, so the future is already finished when it is
                // returned. The model still takes up the result in its own time, which is why
                // tests wait even in this mode.
                auto result = NotesFolder::list(QUrl::fromLocalFile(path));
                if (auto* l = std::get_if<NotesFolder::Listing>(&result))
                    release(listings.size() - 1, *l);
                else
                    release(listings.size() - 1, std::get<NotesFolder::Problem>(result));
            }
            return promise->future();
        };
    }
    WorkspaceNotesModel::Searcher searcher() {
        // A held search keeps the needle alone; the file list is used just when the answer comes
        // straight from the disk.
        return [this](const QString& needle, std::vector<NotesFolderFile> files) {
            auto promise = std::make_shared<QPromise<QSet<QString>>>();
            promise->start();
            searches.push_back({needle, promise});
            if (passThrough) {
                promise->addResult(NotesFolder::filesContaining(needle, files));
                promise->finish();
            }
            return promise->future();
        };
    }
    // To be called once per request: a finished promise takes no further results.
    void release(size_t index, const ListResult& result) {
        listings[index].promise->addResult(result);
        listings[index].promise->finish();
    }
};

NotesFolder::Listing listingOf(std::vector<NotesFolderFile> files) {
    NotesFolder::Listing l;
    l.files = std::move(files);
    return l;
}

// For checks that nothing changed, where there is no condition to wait for. It runs the event loop
// for 20 ms, so that a late answer has the chance to arrive and do harm.
void settle() { QTest::qWait(20); }

// The selected file's document once it has read the file: marking one dirty before that would
// be undone by the end of its load.
std::shared_ptr<EditorDocument> loadedSelection(const WorkspaceNotesModel& model) {
    // Null both when nothing is selected and when the load does not finish in time, so callers
    // assert on the result.
    const std::shared_ptr<EditorDocument> document = model.selectedDocument();
    if (!document) return nullptr;
    if (!QTest::qWaitFor([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }, waitMs))
        return nullptr;
    return document;
}

TEST(WorkspaceNotesModelListing, OnlyTheLatestReloadApplies) {
    Folder folder;
    folder.file("a.md");
    folder.file("b.md");
    HeldWork work;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    QSignalSpy versions(&model, &WorkspaceNotesModel::listingVersionChanged);

    // Two requests for the same folder are left open and answered in reverse order. The version
    // counts applied listings, so it ends at 1 although the generation is 2.
    model.reload(folder.path());
    model.reload(folder.path());
    ASSERT_EQ(work.listings.size(), 2u);
    EXPECT_TRUE(model.isLoading());
    EXPECT_EQ(model.generation(), 2);
    work.release(1, listingOf({folder.listed("b.md")}));
    QTRY_COMPARE_WITH_TIMEOUT(model.listingVersion(), 1, waitMs);
    EXPECT_FALSE(model.isLoading());
    // The first reload's answer arrives last and changes nothing.
    work.release(0, listingOf({folder.listed("a.md")}));
    settle();
    EXPECT_EQ(model.files(), std::vector<NotesFolderFile>{folder.listed("b.md")});
    EXPECT_EQ(model.listingVersion(), 1);
    EXPECT_EQ(versions.count(), 1);

    // A reload without a path while a listing is held: the late listing is dropped.
    model.reload(folder.path());
    // Takes effect within the call: the files go and the version rises from 1 to 2 without any
    // listing being requested.
    model.reload(std::nullopt);
    EXPECT_TRUE(model.files().empty());
    EXPECT_EQ(model.listingVersion(), 2);
    EXPECT_EQ(model.listedFolderPath(), std::nullopt);
    // Index 2 is the third listing requested, since the reload without a path added none.
    work.release(2, listingOf({folder.listed("a.md")}));
    settle();
    EXPECT_TRUE(model.files().empty());
    EXPECT_EQ(model.listingVersion(), 2);
}

TEST(WorkspaceNotesModelListing, SameFolderKeepsItsFilesAnotherFolderClearsAtOnce) {
    Folder one, two;
    one.file("a.md");
    HeldWork work;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.reload(one.path());
    work.release(0, listingOf({one.listed("a.md")}));
    QTRY_COMPARE_WITH_TIMEOUT(model.listingVersion(), 1, waitMs);

    // Files already shown stay while the same folder is read again, so the list does not flash
    // empty during a refresh.
    model.reload(one.path());
    EXPECT_EQ(model.files().size(), 1u);
    EXPECT_TRUE(model.isLoading());
    work.release(1, NotesFolder::Problem{NotesFolder::Problem::Case::unreadable, QStringLiteral("permission denied")});
    QTRY_COMPARE_WITH_TIMEOUT(model.listingVersion(), 2, waitMs);

    // A failed listing: everything emptied, the problem and the path kept.
    EXPECT_TRUE(model.files().empty());
    EXPECT_FALSE(model.truncated());
    EXPECT_TRUE(model.skippedFolders().isEmpty());
    ASSERT_TRUE(model.problem());
    EXPECT_EQ(model.problem()->reason, QStringLiteral("permission denied"));
    EXPECT_EQ(model.listedFolderPath(), one.path());

    // Switching folders drops the old problem before the new listing arrives. The version stays at
    // 2, because clearing for another folder is not an applied listing.
    model.reload(two.path());
    EXPECT_TRUE(model.files().empty());
    EXPECT_EQ(model.problem(), std::nullopt);
    EXPECT_TRUE(model.isLoading());
    EXPECT_EQ(model.listingVersion(), 2);
}

TEST(WorkspaceNotesModelSelection, DeletedFileIsDeselectedUnlessItsDocumentIsDirty) {
    const SettledDocuments settled;
    Folder folder;
    folder.file("a.md", "alpha");
    folder.file("b.md", "beta");
    HeldWork work;
    work.passThrough = true;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(2), waitMs);

    model.select(Item::forFile(folder.path("a.md")));
    ASSERT_TRUE(model.selectedDocument());
    ASSERT_TRUE(QFile::remove(folder.path("a.md")));
    // The document of a.md has no unsaved changes, so once the new listing lacks the file, both
    // the selection and the document go.
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(1), waitMs);
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_TRUE(model.editorSession()->documents().isEmpty());

    model.select(Item::forFile(folder.path("b.md")));
    ASSERT_TRUE(loadedSelection(model));
    model.selectedDocument()->setDirty(true);
    ASSERT_TRUE(QFile::remove(folder.path("b.md")));
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(0), waitMs);
    // The file is gone from the disk and from the list, yet it stays selected, because its
    // document holds the last copy of the unsaved text.
    EXPECT_EQ(model.selection(), Item::forFile(folder.path("b.md")));
    EXPECT_EQ(model.dirtyFilePaths(), QSet<QString>{folder.path("b.md")});
}

TEST(WorkspaceNotesModelSelection, NotesCloseCleanDocumentsAndFilesReuseTheirs) {
    const SettledDocuments settled;
    Folder folder;
    folder.file("a.md", "alpha");
    folder.file("b.md", "beta");
    folder.file("c.md", "gamma");
    HeldWork work;
    work.passThrough = true;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(3), waitMs);
    EditorSession* session = model.editorSession();

    model.select(Item::forFile(folder.path("a.md")));
    const auto a = loadedSelection(model);
    ASSERT_TRUE(a);
    // Marked dirty so that it survives moving to another file; the clean b.md serves as the
    // counterpart.
    a->setDirty(true);
    model.select(Item::forFile(folder.path("b.md")));
    const auto b = model.selectedDocument();
    ASSERT_TRUE(b);
    EXPECT_EQ(session->documents().size(), 2);
    EXPECT_EQ(session->activeDocumentID(), b->id());

    // The dirty one is already open: activated, not opened twice; the clean one closes.
    model.select(Item::forFile(folder.path("a.md")));
    // Compared by pointer: the very document opened first must be active again, with its unsaved
    // text, and b.md must be closed.
    EXPECT_EQ(session->documents(), QList<std::shared_ptr<EditorDocument>>{a});
    EXPECT_EQ(session->activeDocumentID(), a->id());

    model.select(Item::forFile(folder.path("c.md")));
    // The id belongs to no note; the model takes the selection anyway. Leaving files closes the
    // clean c.md and keeps the dirty a.md open, but no document is active any more.
    model.select(Item::forNote(QUuid::createUuid()));
    EXPECT_EQ(session->documents(), QList<std::shared_ptr<EditorDocument>>{a});
    EXPECT_EQ(session->activeDocumentID(), std::nullopt);
    EXPECT_EQ(model.selectedDocument(), nullptr);
}

TEST(WorkspaceNotesModelSearch, NeedleIsTrimmedLowerCasedAndBlanksClear) {
    Folder folder;
    folder.file("a.md", "some Foo here");
    folder.file("b.md", "nothing");
    HeldWork work;
    work.passThrough = true;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(2), waitMs);

    model.searchContents(QStringLiteral("  Foo  "));
    QTRY_COMPARE_WITH_TIMEOUT(model.contentMatchNeedle(), std::optional<QString>(QStringLiteral("foo")), waitMs);
    // The searcher gets the text trimmed but in its own case, "Foo"; the needle the model
    // publishes with the matches is lower-cased, "foo".
    EXPECT_EQ(work.searches.back().needle, QStringLiteral("Foo"));
    EXPECT_EQ(model.contentMatches(), QSet<QString>{folder.path("a.md")});

    // The no-break space counts as blank too, so nothing is left after trimming. The matches are
    // cleared within the call, with no search to wait for.
    model.searchContents(QStringLiteral(" \t\u00a0 "));
    EXPECT_EQ(model.contentMatchNeedle(), std::nullopt);
    EXPECT_TRUE(model.contentMatches().isEmpty());
    // One for "Foo" and one for the blank text: clearing counts as well, which keeps a search
    // still under way from being applied afterwards.
    EXPECT_EQ(model.contentSearchGeneration(), 2);
    // A line break is not trimmed away.
    model.searchContents(QStringLiteral("\n"));
    EXPECT_EQ(work.searches.back().needle, QStringLiteral("\n"));
}

TEST(WorkspaceNotesModelSearch, AnOlderSearchIsCancelledAndNeverApplied) {
    HeldWork work;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.searchContents(QStringLiteral("one"));
    model.searchContents(QStringLiteral("two"));
    ASSERT_EQ(work.searches.size(), 2u);
    // The second search cancels the first one's future, which the worker sees on its promise.
    EXPECT_TRUE(work.searches[0].promise->isCanceled());
    // Stands for a worker that goes on to the end without noticing the cancel. A cancelled promise
    // drops the result, and the model must not apply anything from it.
    work.searches[0].promise->addResult(QSet<QString>{QStringLiteral("/old")});
    work.searches[0].promise->finish();
    settle();
    // The match needle names the last search applied, not the one asked for, so it is still unset.
    EXPECT_EQ(model.contentMatchNeedle(), std::nullopt);
    work.searches[1].promise->addResult(QSet<QString>{QStringLiteral("/new")});
    work.searches[1].promise->finish();
    QTRY_COMPARE_WITH_TIMEOUT(model.contentMatchNeedle(), std::optional<QString>(QStringLiteral("two")), waitMs);
    EXPECT_EQ(model.contentMatches(), QSet<QString>{QStringLiteral("/new")});
}

TEST(NotesContentSearch, WhatMatchesAndWhatNeverDoes) {
    Folder folder;
    // The bytes are a capital E with an acute accent in UTF-8, so a match with "cafe" needs both
    // case and accent to be ignored.
    folder.file("cafe.md", "Le CAF\xc3\x89 du coin");
    // 1,999,997 filler bytes and the four letters make 2,000,001 bytes. The word is really there,
    // so it is the size that must keep this file out of the result.
    folder.file("big.md", QByteArray(2'000'001 - 4, 'x') + "cafe");
    folder.file("image.png", "cafe");
    // The explicit length keeps the two zero bytes, which a plain string literal would lose.
    folder.file("data.bin", QByteArray("cafe\0\0", 6));
    folder.file("pipe.md", "cafe");
    folder.file("grew.md", QByteArray(2'000'001 - 4, 'x') + "cafe");
    std::vector<NotesFolderFile> files = {
        folder.listed("cafe.md"),
        folder.listed("big.md"),
        folder.listed("image.png", NotesFolderFile::Kind::image),
        folder.listed("data.bin", NotesFolderFile::Kind::binary),
        folder.listed("pipe.md"),
        folder.listed("grew.md"),
    };
    // Listed while small or of unknown size; the file is larger when it is read.
    files[5].size = -1;
    // A FIFO in the place of a listed text file: nobody writes to it, so a reader would wait.
    ASSERT_TRUE(QFile::remove(folder.path("pipe.md")));
    // The entry for pipe.md was made from the regular file, so the listing still calls it text.
    // The search runs on this thread, so waiting for a writer would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path("pipe.md")).constData(), 0600), 0);

    EXPECT_EQ(NotesFolder::filesContaining(QStringLiteral("cafe"), files), QSet<QString>{folder.path("cafe.md")});
    // The needle is treated like the text: spaces are trimmed and the accent is ignored, so it
    // finds the same file.
    EXPECT_EQ(NotesFolder::filesContaining(QStringLiteral(" Caf\u00e9 "), files),
              QSet<QString>{folder.path("cafe.md")});
    // A blank needle matches nothing, although an empty string is contained in every text.
    EXPECT_TRUE(NotesFolder::filesContaining(QStringLiteral("  "), files).isEmpty());
}

TEST(NotesContentSearch, CancelledBetweenFilesReturnsWhatItFound) {
    Folder folder;
    for (const char* name : {"a.md", "b.md", "c.md"}) folder.file(QString::fromLatin1(name), "needle");
    const std::vector<NotesFolderFile> files = {folder.listed("a.md"), folder.listed("b.md"), folder.listed("c.md")};
    bool cancelled = false;
    QStringList read;
    // Replaces the reading step so that the test can log each path and cancel at a known point.
    // The file being read is still searched, so a.md is found, while b.md and c.md are not even
    // opened.
    const auto reader = [&](const QString& path) {
        read << path;
        cancelled = true;  // cancelled while the first file is read
        return NotesFolder::readForSearch(path);
    };
    EXPECT_EQ(NotesFolder::filesContaining(
                  QStringLiteral("needle"), files, [&] { return cancelled; }, reader),
              QSet<QString>{folder.path("a.md")});
    EXPECT_EQ(read, QStringList{folder.path("a.md")});
}

// Another program shrinks and regrows a file over and over while it is searched: reading must
// never fault on pages that went away.
TEST(NotesContentSearch, FileTruncatedWhileSearchedDoesNotCrash) {
    Folder folder;
    const QByteArray full(1'900'000, 'y');
    folder.file("shrinking.md", full);
    // The same file eight times over 50 rounds gives 400 reads for the other thread to collide
    // with.
    const std::vector<NotesFolderFile> files(8, folder.listed("shrinking.md"));
    std::atomic<bool> stop{false};
    const QByteArray name = QFile::encodeName(folder.path("shrinking.md"));
    // Works on its own copy of the path through the system call. name and full have to outlive the
    // thread, which the join at the end ensures.
    std::thread other([&] {
        while (!stop) {
            (void)::truncate(name.constData(), 0);
            (void)::truncate(name.constData(), full.size());
        }
    });
    // EXPECT and not ASSERT: an early return would destroy a thread that was not joined, which
    // ends the program. The file holds y's or the zero bytes left by regrowing, so the needle
    // cannot match at whatever moment it is read.
    for (int round = 0; round < 50; ++round)
        EXPECT_TRUE(NotesFolder::filesContaining(QStringLiteral("needle"), files).isEmpty());
    // Has to come before the join, or the loop would not end.
    stop = true;
    other.join();
}

TEST(WorkspaceNotesModelFiles, RenameGuardedByUnsavedChangesAndSelectionFollows) {
    const SettledDocuments settled;
    Folder folder;
    folder.file("plan.md", "plan");
    folder.file("other.md", "other");
    HeldWork work;
    work.passThrough = true;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    model.reload(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model.files().size(), size_t(2), waitMs);
    const QUrl plan = QUrl::fromLocalFile(folder.path("plan.md"));
    // Returns the rename as a function for relocateFile to run when it is ready. The URL and the
    // name are captured by value, so it does not depend on this scope.
    const auto renameTo = [&](const QString& name) { return [plan, name] { return NotesFolder::rename(plan, name); }; };

    model.select(Item::forFile(plan.toLocalFile()));
    ASSERT_TRUE(loadedSelection(model));
    model.selectedDocument()->setDirty(true);
    std::optional<WorkspaceNotesModel::FileOutcome> outcome;
    model.relocateFile(plan, folder.path(), renameTo(QStringLiteral("renamed")), [&](const auto& o) { outcome = o; });
    // No wait here: with unsaved changes the refusal is reported before relocateFile returns, and
    // the rename is not run.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->errorText(),
              QStringLiteral("\u201Cplan.md\u201D has unsaved changes. Save or revert them first."));
    EXPECT_TRUE(QFile::exists(plan.toLocalFile()));
    EXPECT_FALSE(QFile::exists(folder.path("renamed.md")));

    model.selectedDocument()->setDirty(false);
    // Holding the old document keeps its address in use, so the comparison below cannot be fooled
    // by a new document allocated in the same place.
    const auto before = model.selectedDocument();
    outcome.reset();
    QSignalSpy documents(model.editorSession(), &EditorSession::documentsChanged);
    model.relocateFile(plan, folder.path(), renameTo(QStringLiteral("renamed")), [&](const auto& o) { outcome = o; });
    // Its document closed before the file moved.
    EXPECT_TRUE(model.editorSession()->documents().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    ASSERT_TRUE(outcome->ok()) << qPrintable(outcome->errorText());
    // The name was given without an extension and keeps the old one, so plan.md becomes
    // renamed.md. The selection moves to the new path, with a newly opened document.
    EXPECT_EQ(model.selection(), Item::forFile(folder.path("renamed.md")));
    ASSERT_TRUE(model.selectedDocument());
    EXPECT_NE(model.selectedDocument(), before);
    // The first reload and the one after the successful rename.
    EXPECT_EQ(work.listings.size(), 2u);

    // A refused rename: the old path is selected again and the folder not listed again.
    const QUrl renamed = QUrl::fromLocalFile(folder.path("renamed.md"));
    outcome.reset();
    // "other" becomes other.md, which already exists, so the rename is refused by the disk step
    // and not by the check for unsaved changes.
    model.relocateFile(
        renamed, folder.path(), [renamed] { return NotesFolder::rename(renamed, QStringLiteral("other")); },
        [&](const auto& o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    EXPECT_FALSE(outcome->ok());
    EXPECT_EQ(model.selection(), Item::forFile(renamed.toLocalFile()));
    EXPECT_EQ(work.listings.size(), 2u);
    EXPECT_TRUE(QFile::exists(renamed.toLocalFile()));
}

TEST(WorkspaceNotesModelFiles, CreateFileChecksTheNameThenListsAndSelects) {
    const SettledDocuments settled;
    Folder folder;
    HeldWork work;
    work.passThrough = true;
    WorkspaceNotesModel model(work.lister(), work.searcher());
    // A slash, a leading dot, a colon and an empty name are each refused before any file work
    // starts, so the outcome is there when the call returns.
    for (const char* refused : {"a/b", ".hidden", "a:b", ""}) {
        std::optional<WorkspaceNotesModel::FileOutcome> outcome;
        model.createFile(QString::fromLatin1(refused), folder.path(), [&](const auto& o) { outcome = o; });
        ASSERT_TRUE(outcome) << refused;
        EXPECT_TRUE(outcome->invalidFileName) << refused;
    }
    // Hidden entries are included, as otherwise a file created as .hidden would go unnoticed.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(work.listings.empty());

    std::optional<WorkspaceNotesModel::FileOutcome> outcome;
    model.createFile(QStringLiteral("plan"), folder.path(), [&](const auto& o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), waitMs);
    ASSERT_TRUE(outcome->ok()) << qPrintable(outcome->errorText());
    EXPECT_EQ(outcome->url, QUrl::fromLocalFile(folder.path("plan.md")));
    EXPECT_TRUE(QFileInfo(folder.path("plan.md")).isFile());
    // Read without another wait: when success is reported, the folder has already been listed
    // again and the new file selected. "plan" without an extension became plan.md.
    EXPECT_EQ(model.files().size(), 1u);
    EXPECT_EQ(model.selection(), Item::forFile(folder.path("plan.md")));
}

}  // namespace workspace_notes_model_test
