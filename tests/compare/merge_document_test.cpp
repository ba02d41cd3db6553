#include "compare/merge/MergeDocument.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace merge_document_test {

using R = MergeResolution::Kind;

MergeResolution pick(R kind) { return {kind, {}}; }

TEST(MergeDocument, ParsesTwoAndThreeWayConflictsWithLabels) {
    const auto document = MergeDocument::parse(
        "top\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> \t feature \t\nmiddle\n<<<<<<<\no\n||||||| base label\n=======\n"
        "t\n>>>>>>>\n");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->conflicts.size(), 2);
    const MergeConflict& first = document->conflicts[0];
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(first.oursLabel, "HEAD");
    EXPECT_EQ(first.theirsLabel, "feature");
    EXPECT_EQ(first.ours, QStringList({"mine"}));
    EXPECT_EQ(first.theirs, QStringList({"yours"}));
    EXPECT_FALSE(first.base);
    const MergeConflict& second = document->conflicts[1];
    EXPECT_EQ(second.id, 1);
    EXPECT_EQ(second.oursLabel, "");
    EXPECT_EQ(second.base, QStringList());
    EXPECT_EQ(second.lines(pick(R::Base)), QStringList());
    EXPECT_EQ(first.lines(pick(R::Base)), QStringList());
    const QList<MergeDocument::Segment> segments = {QStringList({"top"}), MergeDocument::ConflictRef{0},
                                                    QStringList({"middle"}), MergeDocument::ConflictRef{1},
                                                    QStringList({""})};
    EXPECT_EQ(document->segments, segments);
}

TEST(MergeDocument, MarkersCountOnlyWhereTheyBelong) {
    struct Case {
        const char* name;
        const char* text;
        QStringList ours;
        QStringList theirs;
        QStringList firstText;
    };
    const QList<Case> cases = {
        {"eight characters, a tab and a letter are text",
         "<<<<<<<< x\n<<<<<<<\tx\n<<<<<<<x\n<<<<<<< a\n1\n=======\n2\n>>>>>>> b\n",
         {"1"},
         {"2"},
         {"<<<<<<<< x", "<<<<<<<\tx", "<<<<<<<x"}},
        {"separator and closing marker outside a conflict",
         "=======\n>>>>>>> x\n<<<<<<<\n1\n=======\n2\n>>>>>>>",
         {"1"},
         {"2"},
         {"=======", ">>>>>>> x"}},
        {"closing marker before the separator, nested opening",
         "<<<<<<<\n>>>>>>> early\n<<<<<<< nested\n=======\n"
         "<<<<<<< again\n=======\n>>>>>>>",
         {">>>>>>> early", "<<<<<<< nested"},
         {"<<<<<<< again", "======="},
         {}},
    };
    for (const Case& c : cases) {
        const auto document = MergeDocument::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->conflicts[0].ours, c.ours) << c.name;
        EXPECT_EQ(document->conflicts[0].theirs, c.theirs) << c.name;
        if (!c.firstText.isEmpty()) {
            EXPECT_EQ(std::get<QStringList>(document->segments[0]), c.firstText) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<MergeDocument::ConflictRef>(document->segments[0])) << c.name;
        }
    }
    for (const char* none : {"", "plain\ntext\n", "<<<<<<<\na\n=======\nb\n", "<<<<<<<\na\n>>>>>>>\n"})
        EXPECT_FALSE(MergeDocument::parse(QString::fromUtf8(none))) << none;

    EXPECT_EQ(conflictMarkerLabel("<<<<<<< HEAD\r", "<<<<<<<"), "HEAD");
    EXPECT_EQ(conflictMarkerLabel(QString::fromUtf8("<<<<<<< \xc2\xa0x\xe2\x80\x83"), "<<<<<<<"), "x");
    EXPECT_FALSE(conflictMarkerLabel("<<<<<<<\r\r", "<<<<<<<"));
}

TEST(MergeDocument, BackToBackConflictsAndResolutions) {
    const auto document = MergeDocument::parse("<<<<<<<\na\n=======\nb\n>>>>>>>\n<<<<<<<\nc\n=======\nd\n>>>>>>>");
    ASSERT_TRUE(document);
    const QList<MergeDocument::Segment> segments = {MergeDocument::ConflictRef{0}, MergeDocument::ConflictRef{1}};
    EXPECT_EQ(document->segments, segments);
    EXPECT_FALSE(document->mergedText({}));
    EXPECT_FALSE(document->mergedText({{0, pick(R::Ours)}}));
    EXPECT_EQ(document->mergedText({{0, pick(R::OursThenTheirs)}, {1, pick(R::TheirsThenOurs)}}), "a\nb\nd\nc");
    EXPECT_EQ(document->mergedText({{0, MergeResolution::editedLines({"x", "y"})}, {1, pick(R::Theirs)}}), "x\ny\nd");
}

TEST(MergeDocument, HandEditingTextAndLines) {
    EXPECT_EQ(editableText({}), std::make_pair(QString(), false));
    EXPECT_EQ(editableText({"a\r", "b\r"}), std::make_pair(QStringLiteral("a\nb"), true));
    EXPECT_EQ(editableText({"a\r", "b"}), std::make_pair(QStringLiteral("a\r\nb"), false));
    EXPECT_EQ(editedLines("", false), QStringList());
    EXPECT_EQ(editedLines("\n", false), QStringList());
    EXPECT_EQ(editedLines("a\n", false), QStringList({"a"}));
    EXPECT_EQ(editedLines("a\n\n", false), QStringList({"a", ""}));
    EXPECT_EQ(editedLines("a\r\nb\r\n", true), QStringList({"a\r", "b\r"}));
    EXPECT_EQ(editedLines("a\rb", false), QStringList({"a\rb"}));
}

QByteArray gitMergeFile(const QString& folder, const QStringList& extra) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("git", QStringList({"merge-file", "-p"}) + extra + QStringList({"ours", "base", "theirs"}));
    if (!process.waitForFinished(30000)) return "<timeout>";
    return process.readAllStandardOutput();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The merged text of each whole-file choice matches what git writes for that choice.
TEST(MergeDocument, AgreesWithGitMergeFile) {
    struct Case {
        const char* name;
        QByteArray base;
        QByteArray ours;
        QByteArray theirs;
        QStringList style;
    };
    const QList<Case> cases = {
        {"two-way",
         "a\nb\nc\n",
         "a\nO1\nO2\nc\n",
         "a\nT1\nT2\nT3\nT4\nT5\nc\n",
         {"-L", "mine", "-L", "old", "-L", "other"}},
        {"diff3", "a\nb\nc\n", "a\nO1\nc\n", "a\nT1\nc\n", {"--diff3"}},
        {"CRLF", "a\r\nb\r\nc\r\n", "a\r\nO\r\nc\r\n", "a\r\nT\r\nc\r\n", {}},
        {"no final line feed", "a\nb\nz", "a\nO\nz", "a\nT\nz", {}},
        {"two conflicts",
         "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
         "1\nA\n3\n4\n5\n6\n7\nB\n9\n",
         "1\nX\n3\n4\n5\n6\n7\nY\n9\n",
         {}},
        // As close as git keeps two conflicts apart: with fewer lines between it joins them.
        {"two adjacent conflicts",
         "1\n2\n3\n4\n5\n6\n7\n8\n",
         "1\nA\n3\n4\n5\n6\nB\n8\n",
         "1\nX\n3\n4\n5\n6\nY\n8\n",
         {"--diff3"}},
    };
    QTemporaryDir dir;
    // A conflict on a last line without a line feed: git's marker text ends its sides with one
    // anyway, so only the parse is asked of it.
    put(dir.filePath("base"), "a\nb");
    put(dir.filePath("ours"), "a\nO");
    put(dir.filePath("theirs"), "a\nT");
    const auto lastLine = MergeDocument::parse(QString::fromUtf8(gitMergeFile(dir.path(), {})));
    ASSERT_TRUE(lastLine);
    EXPECT_EQ(lastLine->conflicts[0].ours, QStringList({"O"}));
    for (const Case& c : cases) {
        put(dir.filePath("base"), c.base);
        put(dir.filePath("ours"), c.ours);
        put(dir.filePath("theirs"), c.theirs);
        const QByteArray marked = gitMergeFile(dir.path(), c.style);
        const auto document = MergeDocument::parse(QString::fromUtf8(marked));
        ASSERT_TRUE(document) << c.name << "\n" << marked.toStdString();
        if (c.style.contains("-L")) {
            EXPECT_EQ(document->conflicts[0].oursLabel, "mine");
            EXPECT_EQ(document->conflicts[0].theirsLabel, "other");
        }
        if (c.style.contains("--diff3") && c.base.startsWith("a")) {
            EXPECT_EQ(document->conflicts[0].base, QStringList({"b"}));
        }
        if (QByteArray(c.name).endsWith("conflicts")) {
            EXPECT_EQ(document->conflicts.size(), 2) << c.name;
        }
        for (const auto& [kind, flag] : {std::pair{R::Ours, "--ours"}, std::pair{R::Theirs, "--theirs"},
                                         std::pair{R::OursThenTheirs, "--union"}}) {
            QHash<int, MergeResolution> all;
            for (const MergeConflict& conflict : document->conflicts) all.insert(conflict.id, pick(kind));
            EXPECT_EQ(document->mergedText(all).value_or("<unresolved>").toUtf8(), gitMergeFile(dir.path(), {flag}))
                << c.name << " " << flag;
        }
    }
}

// Generated sides with and without final line feeds, CRLF, emptied sides and marker-like common
// lines: told how the sides ended, each whole-file choice writes the bytes git writes for it.
TEST(MergeDocument, EndsAsTheSidesDidLikeGitMergeFile) {
    QTemporaryDir dir;
    int conflicted = 0;
    const auto agrees = [&](const QByteArray& ours, const QByteArray& base, const QByteArray& theirs) {
        put(dir.filePath("base"), base);
        put(dir.filePath("ours"), ours);
        put(dir.filePath("theirs"), theirs);
        auto document = MergeDocument::parse(QString::fromUtf8(gitMergeFile(dir.path(), {})));
        if (!document) return;
        ++conflicted;
        document->sideEnds = MergeSideEnds::of(ours, base, theirs);
        for (const auto& [kind, flag] : {std::pair{R::Ours, "--ours"}, std::pair{R::Theirs, "--theirs"},
                                         std::pair{R::OursThenTheirs, "--union"}}) {
            QHash<int, MergeResolution> all;
            for (const MergeConflict& conflict : document->conflicts) all.insert(conflict.id, pick(kind));
            EXPECT_EQ(document->mergedText(all).value_or("<unresolved>").toUtf8(), gitMergeFile(dir.path(), {flag}))
                << QByteArray(ours + "|" + base + "|" + theirs).toStdString() << " " << flag;
        }
    };
    const QList<QByteArray> tops = {"top", "=======", ">>>>>>> x", "<<<<<<<< eight"};
    // A side's last line: a changed one, none (the side dropped it) or one ending in a lone CR.
    const QList<QByteArray> lasts = {"X", "", "X\r"};
    for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")})
        for (const QByteArray& top : tops)
            for (const QByteArray& oursLast : lasts)
                for (const QByteArray& theirsLast : lasts)
                    for (int ends = 0; ends < 8; ++ends) {
                        // Bit 1, 2 or 4 of `ends` gives base, ours or theirs its final line feed.
                        const auto side = [&](QByteArray last, char name, int bit) {
                            QByteArray text = top + eol + "a";
                            if (!last.isEmpty()) text += eol + last.replace('X', name);
                            return (ends & bit) ? text + eol : text;
                        };
                        agrees(side(oursLast, 'O', 2), side("X", 'b', 1), side(theirsLast, 'T', 4));
                    }
    // Sides emptied whole, against sides with and without a final line feed.
    for (const QByteArray& ours : {QByteArray(""), QByteArray("a\nO"), QByteArray("a\nO\n")})
        for (const QByteArray& theirs : {QByteArray(""), QByteArray("a\nT"), QByteArray("a\r\nT\r\n")})
            for (const QByteArray& base : {QByteArray("a\nb"), QByteArray("")}) agrees(ours, base, theirs);
    EXPECT_GT(conflicted, 110);
}

// Sides whose own lines look like markers, merged by git at 7 and 10 characters in each
// conflict style: told the path's marker length and git's whole-file choices, the reading is
// git's, so each choice writes what git writes for it and each conflict's sides are git's.
TEST(MergeDocument, ReadsMarkersAsGitWroteThemWhereLinesLookLikeMarkers) {
    QTemporaryDir dir;
    // Marker-like lines of both lengths, with and without text after them, and plain lines.
    const QList<QByteArray> looks = {"=======",    "<<<<<<< x",    ">>>>>>> y",  "|||||||",  "||||||| b",
                                     "==========", "<<<<<<<<<< x", ">>>>>>>>>>", "========", "plain"};
    quint32 seed = 254;
    const auto next = [&seed](quint32 below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    const auto line = [&]() { return looks[int(next(quint32(looks.size())))]; };
    int conflicted = 0;
    int misread = 0;  // cases the marker-first reading alone gets wrong
    for (int round = 0; round < 240; ++round) {
        const int size = round % 2 ? 10 : 7;
        // Two-way, three-way, and three-way with the sides' common ends taken out.
        const bool diff3 = round % 3 == 0;
        const bool zdiff3 = round % 3 == 1 && round % 2 == 0;
        // A common top, a changed middle each side fills with marker-like lines, a common end;
        // a fifth of the time the end is left off, so the conflict closes the file.
        const QByteArray top = round % 4 == 0 ? QByteArray() : line() + "\n" + "top\n";
        QByteArray ours = top, theirs = top, base = top + "b\n";
        for (int k = int(next(3)); k >= 0; --k) ours += line() + "\n";
        ours += "O\n";
        for (int k = int(next(3)); k >= 0; --k) ours += line() + "\n";
        theirs += "T\n";
        for (int k = int(next(3)); k >= 0; --k) theirs += line() + "\n";
        if (round % 5 != 0) {
            const QByteArray end = "end\n" + line() + "\n";
            ours += end, theirs += end, base += end;
        }
        if (round % 7 == 0) ours.chop(1), theirs.chop(1), base.chop(1);
        put(dir.filePath("base"), base);
        put(dir.filePath("ours"), ours);
        put(dir.filePath("theirs"), theirs);
        QStringList style = {QStringLiteral("--marker-size=%1").arg(size)};
        if (diff3) style.append("--diff3");
        if (zdiff3) style.append("--zdiff3");
        const QByteArray marked = gitMergeFile(dir.path(), style);
        const QByteArray oursChosen = gitMergeFile(dir.path(), {"--ours"});
        const QByteArray theirsChosen = gitMergeFile(dir.path(), {"--theirs"});
        const std::string trace =
            QByteArray(ours + "|" + base + "|" + theirs + "|" + QByteArray::number(size)).toStdString();
        // A choice that fits no reading first: the next one is still looked at.
        const MergeReading reading{size,
                                   {{QStringLiteral("no\n"), QStringLiteral("such\n")},
                                    {QString::fromUtf8(oursChosen), QString::fromUtf8(theirsChosen)}}};
        auto document = MergeDocument::parse(QString::fromUtf8(marked), reading);
        if (oursChosen == theirsChosen) {
            EXPECT_FALSE(document) << trace;
            continue;
        }
        ASSERT_TRUE(document) << trace << "\n" << marked.toStdString();
        ++conflicted;
        document->sideEnds = MergeSideEnds::of(ours, base, theirs);
        const auto whole = [&](const MergeDocument& d, R kind) {
            QHash<int, MergeResolution> all;
            for (const MergeConflict& conflict : d.conflicts) all.insert(conflict.id, pick(kind));
            return d.mergedText(all).value_or("<unresolved>").toUtf8();
        };
        EXPECT_EQ(whole(*document, R::Ours), oursChosen) << trace;
        EXPECT_EQ(whole(*document, R::Theirs), theirsChosen) << trace;
        // The three-way style keeps conflicts whole that the two-way one narrows: the union
        // follows the style.
        EXPECT_EQ(whole(*document, R::OursThenTheirs), gitMergeFile(dir.path(), QStringList({"--union"}) + style))
            << trace;
        // One conflict here: its sides are runs of the sides' lines, its base the base's.
        const auto holds = [](const QByteArray& side, const QStringList& lines) {
            const QByteArray run = lines.join('\n').toUtf8();
            return side.contains(QByteArray(run + '\n')) || side.endsWith(run);
        };
        if (document->conflicts.size() == 1) {
            const MergeConflict& conflict = document->conflicts[0];
            EXPECT_TRUE(holds(ours, conflict.ours)) << trace;
            EXPECT_TRUE(holds(theirs, conflict.theirs)) << trace;
            if (diff3) EXPECT_EQ(conflict.base, QStringList({"b"})) << trace;
        }
        auto greedy = MergeDocument::parse(QString::fromUtf8(marked), MergeReading{size, {}});
        if (greedy) greedy->sideEnds = document->sideEnds;
        if (!greedy || whole(*greedy, R::Ours) != oursChosen || whole(*greedy, R::Theirs) != theirsChosen) ++misread;
    }
    EXPECT_GT(conflicted, 200);
    EXPECT_GT(misread, 40);
}

// A reading is looked for only so long: a file that branches at every line still opens, read
// marker-first, and an untouched file's reading is found however long it is.
TEST(MergeDocument, ReadingTheMarkersTakesBoundedSteps) {
    // Every line may open a conflict and every opening reads on for thousands of lines.
    const QStringList openers(20'000, QStringLiteral("<<<<<<< a"));
    const QString lines = openers.join('\n') + '\n';
    const QString text = lines + "<<<<<<< HEAD\nO\n=======\nT\n>>>>>>> b\n";
    const auto document = MergeDocument::parse(text, MergeReading{7, {{lines + "O\n", lines + "T\n"}}});
    ASSERT_TRUE(document);
    ASSERT_EQ(document->conflicts.size(), 1);
    EXPECT_EQ(document->conflicts[0].ours.size(), 20'001);

    QStringList common(300'000, QStringLiteral("======="));
    const QString body = common.join('\n') + '\n';
    const QString marked = body + "<<<<<<< a\nO\n=======\n=======\nT\n>>>>>>> b\n" + body;
    const auto long_ =
        MergeDocument::parse(marked, MergeReading{7, {{body + "O\n=======\n" + body, body + "T\n" + body}}});
    ASSERT_TRUE(long_);
    ASSERT_EQ(long_->conflicts.size(), 1);
    EXPECT_EQ(long_->conflicts[0].ours, QStringList({"O", "======="}));
    EXPECT_EQ(long_->conflicts[0].theirs, QStringList({"T"}));
}

}  // namespace merge_document_test
