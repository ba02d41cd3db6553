/*
 * Checks the readers that turn svn's XML into info, status and log records. The SVNRepository
 * tests make a real repository and working copy, run svn through the engine and parse the output
 * that svn() leaves in last_; the SVNReaders tests need no svn and use written or generated
 * documents. The stream reader for status is also compared with a second reader that goes through
 * an element tree. A document that can't be read gives no value, which is different from an empty
 * list.
 */
#include "SVNStatusByTree.h"
#include "SVNTestTools.h"
#include "scm/SVNEngine.h"
#include "scm/SVNRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QUrl>

namespace svn_records_test {

using svn_test_tools::runTool;

// A repository from svnadmin with a trunk folder, and a file:// working copy of it; svn runs
// through the engine, as the tab runs it.
class SVNRepository : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const auto tool = SVNEngine::findTool();
        ASSERT_TRUE(tool) << "svn is not installed";
        // InfoOfTheWorkingCopy compares wc_ with the root that svn prints, so links in the
        // temporary path are resolved first.
        const QString base = QDir(dir_.path()).canonicalPath();
        ASSERT_EQ(runTool("svnadmin", {"create", base + "/repo"}), 0);
        repoUrl_ = QUrl::fromLocalFile(base + "/repo").toString();
        wc_ = base + "/wc";
        ASSERT_TRUE(QDir().mkpath(wc_));
        engine_.tool = *tool;
        engine_.root = base;
        // The tests expect this name as the author in the info and log records.
        engine_.username = "tester";
        // This commit is revision 1, so the first commit a test makes is revision 2. The revision
        // numbers expected below count on that.
        ASSERT_EQ(svn({"mkdir", "-m", "Trunk"}, {repoUrl_ + "/trunk"}), 0);
        ASSERT_EQ(svn({"checkout"}, {repoUrl_ + "/trunk", wc_}), 0);
        // From here on, relative targets such as "mod.txt" are found in the working copy.
        engine_.root = wc_;
    }
    // One authenticated run (the user name is the author on file:// repositories); its status.
    int svn(const QStringList& words, const QStringList& targets = {}, SVNEngine* engine = nullptr) {
        // Each run replaces last_, so a test has to parse or copy the output before the next one.
        // Passing another engine runs the same command in a second working copy.
        last_ = (engine ? *engine : engine_).run(words, targets, true);
        // EXPECT is used because ASSERT can't return from a function with an int result; callers
        // wrap the call in ASSERT_EQ to stop the test.
        EXPECT_EQ(last_.status, 0) << words.join(' ').toStdString() << ": " << last_.stderr.toStdString();
        return last_.status;
    }
    void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        // Old content is cut off first. The file is closed when the function returns, so the next
        // svn run sees the whole text.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QTemporaryDir dir_;
    QString repoUrl_, wc_;
    SVNEngine engine_;
    SVNEngine::Output last_;
};

TEST_F(SVNRepository, InfoOfTheWorkingCopy) {
    ASSERT_EQ(svn({"info", "--xml"}), 0);
    const auto info = SVNInfo::parse(last_.stdout);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, repoUrl_ + "/trunk");
    EXPECT_EQ(info->relativeURL, "^/trunk");
    EXPECT_EQ(info->repositoryRoot, repoUrl_);
    // A UUID in text form has 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(info->repositoryUUID.size(), 36) << info->repositoryUUID.toStdString();
    EXPECT_EQ(info->revision, 1);
    EXPECT_EQ(info->workingCopyRoot, wc_);
    EXPECT_EQ(info->lastChangedRevision, 1);
    EXPECT_EQ(info->lastChangedAuthor, "tester");
    ASSERT_TRUE(info->lastChangedDate);
    // The commit was made moments ago in SetUp; ten minutes leave room for a slow machine and
    // still catch a date read in the wrong time zone.
    EXPECT_LT(std::abs(info->lastChangedDate->secsTo(QDateTime::currentDateTimeUtc())), 600);
    // svn writes microseconds: the fraction is read, not dropped.
    const QByteArray raw = last_.stdout;
    // The 6 is the length of the tag. If the tag is not found, indexOf gives -1 and the sum is 5,
    // which the next check refuses.
    const qsizetype at = raw.indexOf("<date>") + 6;
    ASSERT_GT(at, 6) << raw.toStdString();
    // "2026-12-28T03:16:25.859703Z": the seconds, and the microseconds within a millisecond.
    QDateTime whole = QDateTime::fromString(QString::fromLatin1(raw.mid(at, 19)), "yyyy-MM-ddTHH:mm:ss");
    // fromString reads the text as local time. This relabels the same clock reading as UTC without
    // shifting it.
    whole.setTimeSpec(Qt::UTC);
    ASSERT_EQ(raw.at(at + 19), '.') << raw.toStdString();
    const qint64 micro = raw.mid(at + 20, 6).toLongLong();
    // With the sample above, 859703 microseconds divided by 1000 is 859. The margin of one
    // millisecond accepts a reader that rounds to 860 as well as one that cuts off.
    EXPECT_LE(std::abs(whole.msecsTo(*info->lastChangedDate) - micro / 1000), 1) << raw.toStdString();
    EXPECT_EQ(SVNInfo::parse(last_.stdout), info);
}

TEST_F(SVNRepository, StatusOfChangedFiles) {
    ASSERT_EQ(svn({"status", "--xml"}), 0);
    auto status = SVNStatusEntry::parse(last_.stdout);
    // An unchanged copy still gives a document, so the result is an empty list and not a missing
    // value.
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isEmpty());

    for (const char* name : {"mod.txt", "prop.txt", "gone.txt", "conflict.txt", "tree.txt", "listed.txt"})
        write(wc_ + "/" + name, "one\ntwo\n");
    ASSERT_EQ(svn({"add"}, {"mod.txt", "prop.txt", "gone.txt", "conflict.txt", "tree.txt", "listed.txt"}), 0);
    ASSERT_EQ(svn({"commit", "-m", "Files"}), 0);

    // A second working copy changes what this one also changes, and deletes what this one edits.
    const QString other = QDir(dir_.path()).canonicalPath() + "/other";
    ASSERT_EQ(svn({"checkout"}, {repoUrl_ + "/trunk", other}), 0);
    // The copied engine keeps the tool and the user name; only its root differs, so both copies
    // commit as the same author.
    SVNEngine second = engine_;
    second.root = other;
    write(other + "/conflict.txt", "one\nTHERE\n");
    ASSERT_EQ(svn({"delete"}, {"tree.txt"}, &second), 0);
    // This commit is the incoming side of both conflicts. It has to be in the repository before
    // the first copy updates.
    ASSERT_EQ(svn({"commit", "-m", "There"}, {}, &second), 0);

    write(wc_ + "/mod.txt", "one\nchanged\n");
    // The text of the file stays the same, so the change is in the properties alone and gets its
    // own label.
    ASSERT_EQ(svn({"propset", "colour", "blue"}, {"prop.txt"}), 0);
    write(wc_ + "/new.txt", "new\n");
    write(wc_ + "/conflict.txt", "one\nHERE\n");
    write(wc_ + "/tree.txt", "one\nedited\n");
    write(wc_ + "/listed.txt", "one\nlisted\n");
    // svn puts files of a changelist in an element of their own, outside the target element, so
    // this checks that such entries are found too.
    ASSERT_EQ(svn({"changelist", "later"}, {"listed.txt"}), 0);
    // Postponing leaves the conflicts in place for the status to show. HERE and THERE replace the
    // same line, which makes a text conflict, and the incoming delete meets a local edit of
    // tree.txt, which makes a tree conflict.
    ASSERT_EQ(svn({"update", "--accept", "postpone"}), 0);
    // Deleted on disk after the update, which would bring it back.
    ASSERT_TRUE(QFile::remove(wc_ + "/gone.txt"));

    ASSERT_EQ(svn({"status", "--xml"}), 0);
    status = SVNStatusEntry::parse(last_.stdout);
    ASSERT_TRUE(status);
    struct Expect {
        QString path;
        QChar letter;
        QString label;
        bool committable;
    };
    // gone.txt was removed without svn delete, so it is missing rather than deleted, and can't be
    // committed in that state.
    const std::vector<Expect> expected = {
        {"mod.txt", u'M', "Modified", true},       {"prop.txt", u'M', "Properties", true},
        {"new.txt", u'?', "Unversioned", false},   {"gone.txt", u'!', "Missing", false},
        {"conflict.txt", u'C', "Conflict", false}, {"tree.txt", u'C', "Tree conflict", false},
        {"listed.txt", u'M', "Modified", true},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.path.toStdString());
        const auto count =
            std::count_if(status->begin(), status->end(), [&](const auto& e) { return e.path == x.path; });
        // The count catches an entry that is absent as well as one listed twice, and has to pass
        // before the iterator below is used.
        ASSERT_EQ(count, 1) << last_.stdout.toStdString();
        const auto it = std::find_if(status->begin(), status->end(), [&](const auto& e) { return e.path == x.path; });
        EXPECT_EQ(it->letter(), x.letter);
        EXPECT_EQ(it->label(), x.label);
        EXPECT_EQ(it->isCommittable(), x.committable);
    }
}

// The status of a copy with many changes in nested folders and an external, read as a stream,
// is what the element tree reads from it.
TEST_F(SVNRepository, StatusReadAsAStreamAsTheTreeReadsIt) {
    const QString base = QDir(dir_.path()).canonicalPath();
    ASSERT_EQ(runTool("svnadmin", {"create", base + "/other-repo"}), 0);
    const QString otherUrl = QUrl::fromLocalFile(base + "/other-repo").toString();
    ASSERT_EQ(svn({"mkdir", "-m", "Lib"}, {otherUrl + "/lib"}), 0);
    for (int d = 0; d < 20; ++d) {
        const QString folder = QStringLiteral("d%1/inner").arg(d);
        ASSERT_TRUE(QDir().mkpath(wc_ + "/" + folder));
        // The spaces, angle brackets and ampersand in the names make svn escape them in the XML,
        // so both readers have to undo the escapes.
        for (int f = 0; f < 30; ++f) write(wc_ + "/" + folder + QStringLiteral("/f%1 <&>.txt").arg(f), "x\n");
    }
    // The folders fall into three groups: d0 to d9 are committed, d10 and d11 are added later and
    // not committed, and d12 to d19 stay unversioned.
    ASSERT_EQ(svn({"add", "-q"}, {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}), 0);
    ASSERT_EQ(svn({"commit", "-q", "-m", "half"}), 0);
    ASSERT_EQ(svn({"add", "-q"}, {"d10", "d11"}), 0);
    // Steps of three from 0 to 27 change ten files.
    for (int f = 0; f < 30; f += 3) write(wc_ + QStringLiteral("/d1/inner/f%1 <&>.txt").arg(f), "changed\n");
    ASSERT_EQ(svn({"propset", "-q", "k", "v"}, {"d2/inner/f1 <&>.txt"}), 0);
    ASSERT_EQ(svn({"delete", "-q"}, {"d3/inner/f2 <&>.txt"}), 0);
    ASSERT_TRUE(QFile::remove(wc_ + "/d4/inner/f4 <&>.txt"));
    // The property alone fetches nothing; the update below brings in the external folder, and only
    // then can a file be written to it.
    ASSERT_EQ(svn({"propset", "-q", "svn:externals", "lib " + otherUrl + "/lib"}, {"."}), 0);
    ASSERT_EQ(svn({"update", "-q"}), 0);
    write(wc_ + "/lib/new.txt", "n\n");
    ASSERT_EQ(svn({"add", "-q"}, {"lib/new.txt"}), 0);
    ASSERT_EQ(svn({"status", "--xml"}), 0);
    const auto streamed = SVNStatusEntry::parse(last_.stdout);
    ASSERT_TRUE(streamed);
    // d10 and d11 give 32 entries each: the folder, its inner folder and 30 files. With one entry
    // for each of the 8 unversioned folders and the 10 changed files that is already 82.
    EXPECT_GT(streamed->size(), 80);
    // Both readers get the same bytes, so a difference in content or order comes from the reading.
    EXPECT_EQ(streamed, svn_status_by_tree::parse(last_.stdout));
    // The external folder belongs to another repository, yet its file is listed with a path
    // relative to the outer copy.
    EXPECT_TRUE(std::any_of(streamed->begin(), streamed->end(),
                            [](const SVNStatusEntry& e) { return e.path == "lib/new.txt" && e.item == "added"; }));
}

// Generated documents of entries, statuses and other elements nested every way, well-formed or
// cut: both readers read each alike.
TEST(SVNReaders, StatusStreamAgreesWithTheTreeOnGeneratedDocuments) {
    // The fixed seed gives the same documents on each run, so a failure can be repeated.
    QRandomGenerator random(252);
    const char* names[] = {"entry", "wc-status", "target", "x", "status"};
    const char* items[] = {"modified", "normal", "none", "ignored", "external", "added", "unversioned"};
    for (int round = 0; round < 400; ++round) {
        QByteArray doc = "<?xml version=\"1.0\"?><status>";
        QList<QByteArray> open;
        for (int step = 0; step < 60; ++step) {
            // While an element is open, about one step in three closes the innermost one. The list
            // works as a stack, which keeps the tags properly nested.
            if (!open.isEmpty() && random.bounded(3) == 0) {
                doc += "</" + open.takeLast() + ">";
                continue;
            }
            const QByteArray name = names[random.bounded(5)];
            doc += "<" + name;
            // Some elements get no path, and the rest share six, p0 to p5, so repeated paths come
            // up often and test which entry is kept.
            if (random.bounded(4)) doc += " path=\"p" + QByteArray::number(random.bounded(6)) + "\"";
            if (random.bounded(3)) doc += QByteArray(" item=\"") + items[random.bounded(7)] + "\"";
            if (random.bounded(3) == 0) doc += " props=\"modified\"";
            if (random.bounded(5) == 0) doc += " tree-conflicted=\"true\"";
            // The range is -5 to 94, so negative revisions are covered too.
            if (random.bounded(4) == 0) doc += " revision=\"" + QByteArray::number(random.bounded(100) - 5) + "\"";
            if (random.bounded(3) == 0) {
                doc += "/>";
            } else {
                doc += ">";
                open.append(name);
            }
        }
        while (!open.isEmpty()) doc += "</" + open.takeLast() + ">";
        doc += "</status>";
        // The length goes from 0 to the full size, so the cut can leave an empty document or the
        // whole one.
        const QByteArray cut = doc.left(random.bounded(doc.size() + 1));
        for (const QByteArray& bytes : {doc, cut})
            EXPECT_EQ(SVNStatusEntry::parse(bytes), svn_status_by_tree::parse(bytes)) << bytes.toStdString();
    }
}

TEST_F(SVNRepository, HistoryWithACopy) {
    write(wc_ + "/a.txt", "a\n");
    ASSERT_EQ(svn({"add"}, {"a.txt"}), 0);
    // The blank lines and leading spaces are there to be trimmed; the line break inside the
    // message has to stay.
    ASSERT_EQ(svn({"commit", "-m", "\n  Add a\nsecond line\n\n"}), 0);
    // The copy and the edit of its source go into one commit, so revision 3 holds two changed
    // paths of different kinds.
    ASSERT_EQ(svn({"copy"}, {"a.txt", "b.txt"}), 0);
    write(wc_ + "/a.txt", "a\nmore\n");
    ASSERT_EQ(svn({"commit", "-m", "Copy a"}), 0);
    // Asking for the repository URL gives the whole history, including revision 1, whatever
    // revision the working copy is at.
    ASSERT_EQ(svn({"log", "-v", "--xml"}, {repoUrl_}), 0);
    const QByteArray logXml = last_.stdout;
    const auto log = SVNLogEntry::parse(logXml);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 3) << logXml.toStdString();
    // svn lists the newest revision first, so the entries are 3, 2 and 1.
    const SVNLogEntry& copy = (*log)[0];
    const SVNLogEntry& add = (*log)[1];
    EXPECT_EQ(copy.revision, 3);
    EXPECT_EQ(copy.id(), 3);
    EXPECT_EQ(add.revision, 2);
    EXPECT_EQ((*log)[2].message, "Trunk");
    for (const SVNLogEntry& e : *log) {
        EXPECT_EQ(e.author, "tester");
        EXPECT_TRUE(e.date);
    }
    EXPECT_EQ(add.message, "Add a\nsecond line");
    EXPECT_EQ(add.subject(), "Add a");
    ASSERT_EQ(add.paths.size(), 1);
    // The identity is the action letter followed directly by the path, with nothing between them.
    EXPECT_EQ(add.paths[0].id(), "A/trunk/a.txt");
    EXPECT_EQ(add.paths[0].label(), "Added");
    EXPECT_EQ(add.paths[0].kind, "file");
    ASSERT_EQ(copy.paths.size(), 2);
    // The path is searched for, so the order in which svn lists the paths of a revision doesn't
    // matter.
    const auto copied =
        std::find_if(copy.paths.begin(), copy.paths.end(), [](const auto& p) { return p.path == "/trunk/b.txt"; });
    ASSERT_NE(copied, copy.paths.end());
    EXPECT_EQ(copied->action, u'A');
    EXPECT_EQ(copied->copyFromPath, "/trunk/a.txt");
    EXPECT_EQ(copied->copyFromRevision, 2);
    // svn reports a copy with the letter A; the source path is what turns the label from "Added"
    // into "Copied".
    EXPECT_EQ(copied->label(), "Copied");
    const auto modified =
        std::find_if(copy.paths.begin(), copy.paths.end(), [](const auto& p) { return p.path == "/trunk/a.txt"; });
    ASSERT_NE(modified, copy.paths.end());
    EXPECT_EQ(modified->label(), "Modified");
    EXPECT_FALSE(modified->copyFromPath);
}

// Status documents of a few entries each, written by hand.
QByteArray statusXml(const QByteArray& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<status>\n<target path=\".\">\n" + entries +
           "</target>\n</status>\n";
}

// The path is pasted in as it is, so callers must pass one without characters that XML would need
// escaped.
QByteArray entry(const QByteArray& path, const QByteArray& attributes) {
    return "<entry path=\"" + path + "\">\n<wc-status " + attributes + ">\n</wc-status>\n</entry>\n";
}

TEST(SVNReaders, StatusEntriesListedOrDropped) {
    // An empty listed field means the reader has to leave the entry out.
    struct Case {
        const char* name;
        QByteArray attributes;
        std::optional<SVNStatusEntry> listed;
    };
    // An entry is kept for a changed item, for changed properties or for a tree conflict, but
    // "ignored" is dropped even with modified properties. A missing item reads as "none", and the
    // revision "x" is no number and stays unset without costing the entry.
    const std::vector<Case> cases = {
        {"properties modified", "item=\"normal\" props=\"modified\" revision=\"4\"",
         SVNStatusEntry{"f", "normal", "modified", false, 4}},
        {"tree conflict only", "item=\"normal\" props=\"normal\" tree-conflicted=\"true\"",
         SVNStatusEntry{"f", "normal", "normal", true, std::nullopt}},
        {"tree-conflicted not exactly true", "item=\"normal\" props=\"normal\" tree-conflicted=\"TRUE\"", std::nullopt},
        {"nothing to show", "item=\"normal\" props=\"none\"", std::nullopt},
        {"ignored", "item=\"ignored\" props=\"modified\"", std::nullopt},
        {"external", "item=\"external\" props=\"none\"", std::nullopt},
        {"no item", "props=\"modified\" revision=\"x\"", SVNStatusEntry{"f", "none", "modified", false, std::nullopt}},
        {"conflicted", "item=\"conflicted\" props=\"normal\"",
         SVNStatusEntry{"f", "conflicted", "normal", false, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = SVNStatusEntry::parse(statusXml(entry("f", c.attributes)));
        ASSERT_TRUE(list);
        if (!c.listed) {
            EXPECT_TRUE(list->isEmpty());
            continue;
        }
        ASSERT_EQ(list->size(), 1);
        EXPECT_EQ(list->front(), *c.listed);
        // Equal entries must have equal hashes, or sets and maps keyed by them would not find
        // them.
        EXPECT_EQ(qHash(list->front()), qHash(*c.listed));
    }
}

// Letter, label and whether an entry can be committed are worked out from the item, the properties
// and the tree flag, so the records are built directly here with no XML.
TEST(SVNReaders, DerivedLettersAndLabels) {
    struct Case {
        QString item, props;
        bool tree;
        QChar letter;
        QString label;
        bool committable;
    };
    // A conflict of any of the three kinds comes before other changes: a modified item with the
    // tree flag is "Tree conflict" and can't be committed. Modified properties count on their own
    // if the item is "normal" or "none", and add to the label if the item is modified too. Words
    // are matched by case, so "Modified" falls through to a blank letter and "Changed".
    const std::vector<Case> cases = {
        {"conflicted", "normal", false, u'C', "Conflict", false},
        {"modified", "none", true, u'C', "Tree conflict", false},
        {"normal", "conflicted", false, u'C', "Conflict", false},
        {"modified", "modified", false, u'M', "Modified, properties", true},
        {"added", "none", false, u'A', "Added", true},
        {"deleted", "none", false, u'D', "Deleted", true},
        {"replaced", "none", false, u'R', "Replaced", true},
        {"unversioned", "none", false, u'?', "Unversioned", false},
        {"missing", "none", false, u'!', "Missing", false},
        {"obstructed", "none", false, u'~', "Obstructed", false},
        {"incomplete", "none", false, u'!', "Incomplete", false},
        {"merged", "none", false, u'G', "Merged", false},
        {"none", "modified", false, u'M', "Properties", true},
        {"normal", "normal", false, u' ', "Changed", false},
        {"Modified", "none", false, u' ', "Changed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.item + "/" + c.props).toStdString());
        const SVNStatusEntry e{"p", c.item, c.props, c.tree, std::nullopt};
        EXPECT_EQ(e.letter(), c.letter);
        EXPECT_EQ(e.label(), c.label);
        EXPECT_EQ(e.isCommittable(), c.committable);
    }
}

TEST(SVNReaders, StatusKeepsOrderAndTheFirstOfAPath) {
    // The path b occurs twice, first as added and then as deleted in a changelist; the first one
    // stays. The entry without a path and the one without a wc-status are dropped, which leaves b,
    // a and c in document order.
    const QByteArray xml = "<status><target path=\".\">" + entry("b", "item=\"added\"") +
                           entry("a", "item=\"modified\"") +
                           "<entry><wc-status item=\"added\"/></entry><entry path=\"nostatus\"/>"
                           "</target><changelist name=\"cl\">" +
                           entry("b", "item=\"deleted\"") + entry("c", "item=\"replaced\"") + "</changelist></status>";
    const auto list = SVNStatusEntry::parse(xml);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3);
    EXPECT_EQ((*list)[0].path, "b");
    EXPECT_EQ((*list)[0].item, "added");
    EXPECT_EQ((*list)[1].path, "a");
    EXPECT_EQ((*list)[2].path, "c");
}

TEST(SVNReaders, LogEntries) {
    // Four entries go in and three come out: the revision "abc" is no number, so that entry is
    // dropped. The unreadable date "yesterday" just leaves the date unset and its entry stays.
    const QByteArray xml = R"(<?xml version="1.0"?>
<log>
<logentry revision="7"><author> ann </author><date>2026-03-01T10:20:30.123456Z</date>
<paths>
<path action="A" kind="file" copyfrom-path="/trunk/x" copyfrom-rev="5"> /trunk/y </path>
<path kind="dir">/trunk</path>
<path action="" copyfrom-rev="zz">/trunk/z</path>
<path action="Delete">/trunk/d</path>
</paths>
<msg>  

</msg></logentry>
<logentry revision="abc"><msg>dropped</msg></logentry>
<logentry revision="5"><date>2026-03-01T10:20:30Z</date><msg>

First
Second
</msg></logentry>
<logentry revision="4"><date>yesterday</date></logentry>
</log>)";
    const auto log = SVNLogEntry::parse(xml);
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 3);
    const SVNLogEntry& seven = (*log)[0];
    EXPECT_EQ(seven.author, "ann");
    ASSERT_TRUE(seven.date);
    // The time type holds milliseconds, so .123456 becomes 123.
    EXPECT_EQ(seven.date->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 123), Qt::UTC));
    EXPECT_EQ(seven.message, "");
    // The message is white space alone, so it is trimmed to nothing and the subject falls back to
    // a fixed text.
    EXPECT_EQ(seven.subject(), "(no message)");
    ASSERT_EQ(seven.paths.size(), 4);
    // The path keeps its text as found; the identity is the letter and the path.
    EXPECT_EQ(seven.paths[0], (SVNChangedPath{u'A', " /trunk/y ", "file", "/trunk/x", 5}));
    EXPECT_EQ(seven.paths[0].id(), "A /trunk/y ");
    EXPECT_EQ(seven.paths[0].label(), "Copied");
    // With no action attribute the path counts as modified.
    EXPECT_EQ(seven.paths[1], (SVNChangedPath{u'M', "/trunk", "dir", std::nullopt, std::nullopt}));
    EXPECT_EQ(seven.paths[1].label(), "Modified");
    // An empty action is also read as modified, a copy revision of "zz" is left unset, and a
    // missing kind is an empty text.
    EXPECT_EQ(seven.paths[2], (SVNChangedPath{u'M', "/trunk/z", "", std::nullopt, std::nullopt}));
    // The first letter of the attribute is used, so "Delete" reads as D.
    EXPECT_EQ(seven.paths[3].action, u'D');
    EXPECT_EQ(seven.paths[3].label(), "Deleted");
    // Both have the letter M, so a hash of the letter alone would fail here.
    EXPECT_NE(qHash(seven.paths[1]), qHash(seven.paths[2]));

    const SVNLogEntry& five = (*log)[1];
    EXPECT_EQ(five.revision, 5);
    EXPECT_EQ(five.message, "First\nSecond");
    EXPECT_EQ(five.subject(), "First");
    ASSERT_TRUE(five.date);
    EXPECT_EQ(five.date->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));
    EXPECT_TRUE(five.paths.isEmpty());
    EXPECT_EQ((*log)[2].revision, 4);
    EXPECT_FALSE((*log)[2].date);
    EXPECT_EQ((*log)[2].author, "");
}

TEST(SVNReaders, InfoDefaultsAndUnreadableDocuments) {
    // Elements that are missing leave texts empty and optional values unset; they don't make the
    // document unreadable.
    const auto info = SVNInfo::parse(R"(<info><entry kind="dir" path="." revision="12">
<url>file:///r/trunk</url><repository><root>file:///r</root></repository></entry></info>)");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->revision, 12);
    EXPECT_EQ(info->url, "file:///r/trunk");
    EXPECT_EQ(info->workingCopyRoot, "");
    EXPECT_EQ(info->repositoryUUID, "");
    EXPECT_FALSE(info->lastChangedRevision);
    EXPECT_FALSE(info->lastChangedDate);
    // "12a" is not a number, so the required revision becomes 0, while -3 is a valid number and is
    // kept as it stands.
    const auto noRevision = SVNInfo::parse("<info><entry revision=\"12a\"><commit revision=\"-3\"/></entry></info>");
    ASSERT_TRUE(noRevision);
    EXPECT_EQ(noRevision->revision, 0);
    EXPECT_EQ(noRevision->lastChangedRevision, -3);

    const QByteArray status = statusXml(entry("f", "item=\"added\""));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // All three readers have to refuse these. Some rows are well formed and still refused: the
    // declared entity, because of its document type, and the 5000 nested elements, because of
    // their depth. The entity nbsp belongs to HTML and is not among the five that XML defines
    // itself.
    const std::vector<Case> unreadable = {
        {"info without entry", "<info></info>"},
        {"not XML", "svn: E155007: not a working copy\n"},
        {"cut short", "<log><logentry revision=\"1\">"},
        {"empty", ""},
        {"document type with an entity",
         "<!DOCTYPE log [<!ENTITY big \"xxxxxxxx\">]><log><logentry revision=\"1\"><msg>&big;</msg></logentry></log>"},
        {"undeclared entity", "<log><logentry revision=\"1\"><msg>&nbsp;</msg></logentry></log>"},
        {"two roots", "<log/><log/>"},
        {"too deep",
         QByteArray("<log>") + QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000) + "</log>"},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SVNInfo::parse(c.bytes));
        EXPECT_FALSE(SVNLogEntry::parse(c.bytes));
        EXPECT_FALSE(SVNStatusEntry::parse(c.bytes));
    }
    // Each reader takes only its own kind of document.
    EXPECT_FALSE(SVNLogEntry::parse(status));
    // The status document does contain an entry element, so finding one is not enough for the info
    // reader.
    EXPECT_FALSE(SVNInfo::parse(status));
    EXPECT_TRUE(SVNStatusEntry::parse(status));
    // The predefined entities and character references read.
    const auto log =
        SVNLogEntry::parse("<log><logentry revision=\"+1\"><msg>a &lt;&amp;&gt; &#233;</msg></logentry></log>");
    // The revision "+1" is read as a number, so the entry is kept and its message can be checked.
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 1);
    // The reference 233 is decimal and equals hexadecimal E9, the letter in the expected text.
    EXPECT_EQ(log->front().message, u"a <&> \u00e9");
}

TEST(SVNReaders, Numbers) {
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    // Both ends of the 64-bit range are read exactly, and one step past either end gives no value
    // instead of wrapping round. A sign needs digits after it, spaces are not trimmed, and
    // hexadecimal and exponent forms are refused. The last row is a digit one from the Arabic
    // script: digits outside ASCII don't count.
    const std::vector<Case> cases = {
        {"0", 0},
        {"+7", 7},
        {"-7", -7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\u0661", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SVNXML::number(QString::fromUtf8(c.text)), c.value);
    }
}

}  // namespace svn_records_test
