// The view bridge of one document, over a real document that no view shows and a host that
// records what it is asked and edits the document as the editor does: search options, match order
// and wrapping, replace, the find bar's life, font steps, go-to-line and the delayed search after
// typing, which the bridge hears of from the document.
#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/document/StoredTextCopy.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <functional>
#include <utility>

namespace editor_view_bridge_test {

QString freshFolder() {
    static std::atomic<int> counter{0};
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/bridge-%1").arg(counter++);
    QDir().mkpath(dir);
    return dir;
}

// A document on a file it never reads; the test gives it its text with the whole-text edit.
std::unique_ptr<EditorDocument> unreadDocument(const QString& text = {}) {
    auto document = std::make_unique<EditorDocument>(
        std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(freshFolder() + QStringLiteral("/unread.txt"))));
    if (!text.isEmpty()) document->replaceAllText(text);
    return document;
}

void append(EditorDocument& document, const QString& text) {
    document.replaceRanges({TextRange{document.textLength(), 0}}, text);
}

struct Highlights {
    QList<TextRange> ranges;
    std::optional<TextRange> current;
};

// Edits the document as the editor's coordinator does; the document tells the bridge.
class RecordingHost : public EditorTextHost {
public:
    explicit RecordingHost(EditorDocument& document) : document(document) {}

    void applyPreferences() override { ++applied; }
    void showFindHighlights(const QList<TextRange>& ranges, std::optional<TextRange> current) override {
        highlights.append({ranges, current});
    }
    void select(TextRange range, bool scroll) override {
        selection = range;
        selects.append({range, scroll});
    }
    void replace(TextRange range, const QString& text) override {
        document.replaceRanges({range}, text);
        ++replaceCalls;
    }
    void replaceAll(const QList<TextRange>& ranges, const QString& text) override {
        replaceAllRanges.append(ranges);
        document.replaceRanges(ranges, text);
    }
    void joinReplaceAll(const QList<TextRange>& ranges, const QString& text) override {
        joinedRanges.append(ranges);
        document.replaceRanges(ranges, text, true);
        if (afterJoin) std::exchange(afterJoin, nullptr)();
    }
    void focusTextView() override { ++focusCalls; }
    TextRange selectedRange() const override {
        ++rangeReads;
        return selection;
    }
    void indentSelection() override { ++indents; }
    void outdentSelection() override { ++outdents; }

    EditorDocument& document;
    TextRange selection;
    QList<Highlights> highlights;
    QList<std::pair<TextRange, bool>> selects;
    QList<QList<TextRange>> replaceAllRanges;
    QList<QList<TextRange>> joinedRanges;
    // Run once after the next joined slice.
    std::function<void()> afterJoin;
    int applied = 0;
    int replaceCalls = 0;
    int focusCalls = 0;
    int indents = 0;
    int outdents = 0;
    // A search reads the caret's place first.
    mutable int rangeReads = 0;
};

class ViewBridge : public ::testing::Test {
protected:
    void open(const QString& text) {
        document->replaceAllText(text);
        bridge.setHost(&host);
        bridge.textDidChange();
    }
    QList<qsizetype> locations() const {
        QList<qsizetype> out;
        for (const TextRange& r : bridge.matches()) out.append(r.location);
        return out;
    }

    QString folder = freshFolder();
    DefaultsSuite suite{folder + "/defaults.json"};
    CloudKeyValueStore cloud{folder + "/cloud.json"};
    OrvelPreferences preferences{suite, &cloud};
    std::unique_ptr<EditorDocument> document = unreadDocument();
    EditorViewBridge bridge{QUuid::createUuid(), document.get(), &preferences};
    RecordingHost host{*document};
};

TEST_F(ViewBridge, AFreshBridge) {
    EXPECT_EQ(bridge.line(), 1);
    EXPECT_EQ(bridge.column(), 1);
    EXPECT_EQ(bridge.selectionLength(), 0);
    EXPECT_EQ(bridge.totalLines(), 1);
    EXPECT_TRUE(bridge.matches().isEmpty());
    EXPECT_EQ(bridge.matchStatus(), "");
}

TEST_F(ViewBridge, SearchOptions) {
    struct Case {
        QString text;
        QString find;
        bool caseSensitive;
        bool wholeWords;
        bool regex;
        QList<qsizetype> expected;
    };
    const Case cases[] = {
        {"Banana", "a", false, false, false, {1, 3, 5}},
        {"Banana", "b", false, false, false, {0}},
        {"Banana", "b", true, false, false, {}},
        {"aaaa", "aa", false, false, false, {0, 2}},
        {"an banana an", "an", false, true, false, {0, 10}},
        {"an banana an", "an", false, true, true, {0, 4, 6, 10}},  // whole words has no effect
        {"xaxx", "x*", false, false, true, {0, 2}},                // empty matches are skipped
        {"ab(c", "(", false, false, true, {}},                     // does not compile
        {"a.b", ".", false, false, false, {1}},                    // literal: no pattern
        {"ÄäA", "ä", false, false, false, {0, 1}},
        {"x_an an1 an", "an", false, true, false, {9}},
    };
    for (const Case& c : cases) {
        bridge.setFindText({});
        open(c.text);
        bridge.setCaseSensitive(c.caseSensitive);
        bridge.setMatchesWholeWords(c.wholeWords);
        bridge.setUsesRegularExpression(c.regex);
        bridge.setFindText(c.find);
        EXPECT_EQ(locations(), c.expected) << c.text.toStdString() << " / " << c.find.toStdString();
        EXPECT_EQ(bridge.matchStatus(),
                  c.expected.isEmpty() ? QString("Not found") : QStringLiteral("1 of %1").arg(c.expected.size()));
    }
    // Lengths are the match's own: a regex match spans what it matched.
    open("abbb c");
    bridge.setUsesRegularExpression(true);
    bridge.setFindText("b+");
    EXPECT_EQ(bridge.matches(), (QList<TextRange>{{1, 3}}));
}

TEST_F(ViewBridge, TheCurrentMatchFollowsTheCaretAndWraps) {
    open("a.a.a.a");
    host.selection = {3, 0};
    bridge.setFindText("a");
    EXPECT_EQ(bridge.currentMatchIndex(), 2);
    EXPECT_EQ(bridge.matchStatus(), "3 of 4");
    ASSERT_FALSE(host.highlights.isEmpty());
    EXPECT_EQ(host.highlights.last().current, (TextRange{4, 1}));
    EXPECT_TRUE(host.selects.isEmpty());  // searching highlights but does not select

    bridge.findNext();
    bridge.findNext();
    EXPECT_EQ(bridge.currentMatchIndex(), 0);  // wrapped from the last
    EXPECT_EQ(host.selects.last(), (std::pair{TextRange{0, 1}, true}));
    bridge.findPrevious();
    EXPECT_EQ(bridge.currentMatchIndex(), 3);  // wrapped from the first
    EXPECT_EQ(host.selects.last(), (std::pair{TextRange{6, 1}, true}));

    // A caret past every match makes the first one current.
    bridge.setFindText({});
    host.selection = {7, 0};
    bridge.setFindText("a");
    EXPECT_EQ(bridge.currentMatchIndex(), 0);
}

TEST_F(ViewBridge, ReplaceAllGivesTheHostEveryRangeLastFirstInOneCall) {
    open("x1x2x3x4x5");
    bridge.setFindText("x");
    bridge.setReplaceText("yy");
    EXPECT_EQ(bridge.replaceAll(), 5);
    ASSERT_EQ(host.replaceAllRanges.size(), 1);
    EXPECT_EQ(host.replaceAllRanges.first(), (QList<TextRange>{{8, 1}, {6, 1}, {4, 1}, {2, 1}, {0, 1}}));
    EXPECT_EQ(document->text(), "yy1yy2yy3yy4yy5");
    EXPECT_TRUE(bridge.matches().isEmpty());  // searched again
    EXPECT_EQ(bridge.matchStatus(), "Not found");
    EXPECT_EQ(bridge.replaceAll(), 0);
    EXPECT_EQ(host.replaceAllRanges.size(), 1);

    // Without a host the text stays as it is, and the count is still given.
    open("aa");
    bridge.setFindText("a");
    bridge.setHost(nullptr);
    EXPECT_EQ(bridge.replaceAll(), 2);
    EXPECT_EQ(document->text(), "aa");
}

TEST_F(ViewBridge, ReplacingWithTextThatHoldsTheSearchTextMakesTheNewOneCurrent) {
    open("cat dog cat");
    host.selection = {0, 0};
    bridge.setFindText("cat");
    bridge.setReplaceText("a cat");
    host.selects.clear();
    bridge.replaceCurrent();
    EXPECT_EQ(document->text(), "a cat dog cat");
    EXPECT_EQ(bridge.matches(), (QList<TextRange>{{2, 3}, {10, 3}}));
    EXPECT_EQ(bridge.currentMatchIndex(), 0);
    EXPECT_EQ(host.highlights.last().current, (TextRange{2, 3}));
    EXPECT_TRUE(host.selects.isEmpty());
}

TEST_F(ViewBridge, ShowingTheFindBarCopiesAShortOneLineSelection) {
    open(QString(250, u'q') + "\nab\ncd");
    const int before = bridge.findFieldFocusRequests();
    struct Case {
        TextRange selection;
        QString expected;
    };
    const Case cases[] = {
        {{0, 200}, ""},  // too long
        {{251, 4}, ""},  // over a line feed
        {{0, 0}, ""},    // nothing selected
        {{0, 199}, QString(199, u'q')},
        {{251, 2}, "ab"},
    };
    for (const Case& c : cases) {
        bridge.setFindText({});
        host.selection = c.selection;
        bridge.showFindBar(false);
        EXPECT_EQ(bridge.findText(), c.expected) << c.selection.location << "+" << c.selection.length;
    }
    EXPECT_EQ(bridge.findFieldFocusRequests(), before + 5);
    EXPECT_TRUE(bridge.isFindBarVisible());
    EXPECT_FALSE(bridge.isReplaceVisible());
    bridge.showFindBar(true);
    EXPECT_TRUE(bridge.isReplaceVisible());
    bridge.showFindBar(false);
    EXPECT_FALSE(bridge.isReplaceVisible());
}

TEST_F(ViewBridge, ClosingTheBarKeepsTheTextAndDropsTheMatches) {
    open("one two one");
    bridge.showFindBar(true);
    bridge.setFindText("one");
    ASSERT_EQ(bridge.matches().size(), 2);
    const int focus = host.focusCalls;
    bridge.closeFindBar();
    EXPECT_FALSE(bridge.isFindBarVisible());
    EXPECT_FALSE(bridge.isReplaceVisible());
    EXPECT_EQ(bridge.findText(), "one");
    EXPECT_TRUE(bridge.matches().isEmpty());
    EXPECT_TRUE(host.highlights.last().ranges.isEmpty());
    EXPECT_EQ(host.focusCalls, focus + 1);

    host.selection = {0, 0};
    bridge.showFindBar(false);
    EXPECT_EQ(bridge.matchStatus(), "Not found");
    bridge.setFindText("one");  // the same text: no search
    EXPECT_TRUE(bridge.matches().isEmpty());
    bridge.setCaseSensitive(false);  // an option set to its value searches
    EXPECT_EQ(bridge.matches().size(), 2);
    EXPECT_EQ(bridge.matchStatus(), "1 of 2");
}

TEST_F(ViewBridge, PropertiesNotifyOnlyOnChange) {
    open("abc abc");
    QSignalSpy findSpy(&bridge, &EditorViewBridge::findTextChanged);
    QSignalSpy matchSpy(&bridge, &EditorViewBridge::matchesChanged);
    QSignalSpy caseSpy(&bridge, &EditorViewBridge::isCaseSensitiveChanged);
    bridge.setFindText("abc");
    bridge.setFindText("abc");
    EXPECT_EQ(findSpy.count(), 1);
    EXPECT_EQ(matchSpy.count(), 1);
    bridge.setCaseSensitive(false);
    EXPECT_EQ(caseSpy.count(), 0);
    EXPECT_EQ(matchSpy.count(), 1);  // searched again, found the same list
    document->replaceAllText("abc xabc");
    bridge.setCaseSensitive(false);
    EXPECT_EQ(matchSpy.count(), 2);  // one element moved
    EXPECT_EQ(bridge.matches(), (QList<TextRange>{{0, 3}, {5, 3}}));
}

TEST_F(ViewBridge, FontStepsStoreAndApplyToThisEditorOnly) {
    struct Case {
        std::optional<double> stored;
        double step;
        double expected;
    };
    for (const Case c :
         {Case{std::nullopt, 1, 13.5}, Case{72, 1, 72}, Case{6.5, -1, 6}, Case{4, 1, 13.5}, Case{100, -1, 72}}) {
        suite.remove(EditorPreferences::fontSizeKey);
        cloud.remove(EditorPreferences::fontSizeKey);
        if (c.stored) preferences.setDouble(*c.stored, EditorPreferences::fontSizeKey);
        const int applied = host.applied;
        bridge.setHost(&host);
        bridge.adjustFontSize(c.step);
        EXPECT_EQ(suite.doubleValue(EditorPreferences::fontSizeKey), c.expected);
        EXPECT_EQ(cloud.doubleValue(EditorPreferences::fontSizeKey), c.expected);
        EXPECT_EQ(host.applied, applied + 1);
    }
}

TEST_F(ViewBridge, GoToLineMovesOnlyToLinesThatExist) {
    open("abc");
    for (qsizetype line : {0, 2, 3, -1}) bridge.goToLine(line);
    EXPECT_TRUE(host.selects.isEmpty());
    EXPECT_EQ(host.focusCalls, 0);
    bridge.goToLine(1);
    EXPECT_EQ(host.selects.last(), (std::pair{TextRange{0, 0}, true}));
    EXPECT_EQ(host.focusCalls, 1);

    open("abc\ndef\n");
    bridge.goToLine(3);
    EXPECT_EQ(host.selects.last(), (std::pair{TextRange{8, 0}, true}));
}

TEST_F(ViewBridge, CaretStatusAndLineCount) {
    for (const auto& [text, lines] : {std::pair{"a\nb", 2}, std::pair{"a\n", 1}, std::pair{"", 1}}) {
        open(text);
        EXPECT_EQ(bridge.totalLines(), lines) << text;
    }
    open("ab\ncé\u0301d");
    bridge.selectionDidChange({6, 1});
    EXPECT_EQ(bridge.line(), 2);
    EXPECT_EQ(bridge.column(), 3);
    EXPECT_EQ(bridge.selectionLength(), 1);
    EXPECT_EQ(document->selectedRange(), (TextRange{6, 1}));

    bridge.indentSelection();
    bridge.outdentSelection();
    EXPECT_EQ(host.indents, 1);
    EXPECT_EQ(host.outdents, 1);
}

TEST_F(ViewBridge, TenThousandMatchesAtMost) {
    open(QString(20000, u'a'));
    bridge.setFindText("a");
    EXPECT_EQ(bridge.matches().size(), 10000);
    EXPECT_EQ(bridge.matchStatus(), "1 of 10000");
}

TEST_F(ViewBridge, ARunawayPatternEndsWithoutMatches) {
    open(QString(30000, u'a') + u'b');
    bridge.setUsesRegularExpression(true);
    QElapsedTimer clock;
    clock.start();
    bridge.setFindText("(a+)+$");
    EXPECT_TRUE(bridge.matches().isEmpty());
    EXPECT_EQ(bridge.matchStatus(), "Not found (a line was too complex to search)");
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST_F(ViewBridge, ARunawayLineLeavesTheMatchesOnTheOthers) {
    open(QString(30000, u'a') + "b\naaa\nxyz");
    bridge.setUsesRegularExpression(true);
    bridge.setFindText("(a+)+$");
    ASSERT_EQ(bridge.matches().size(), 1);
    EXPECT_EQ(bridge.matches().first().location, 30002);
    EXPECT_EQ(bridge.matches().first().length, 3);
    EXPECT_EQ(bridge.matchStatus(), "1 of 1 (a line was too complex to search)");
    // A pattern that never trips the limit says nothing more.
    bridge.setFindText("x.z");
    EXPECT_EQ(bridge.matchStatus(), "1 of 1");
}

TEST_F(ViewBridge, TypingSearchesOnceAfterAPause) {
    open("alpha beta alpha");
    bridge.showFindBar(false);
    bridge.setFindText("alpha");
    ASSERT_EQ(bridge.matches().size(), 2);
    QSignalSpy lines(&bridge, &EditorViewBridge::totalLinesChanged);
    const qsizetype searches = host.highlights.size();
    QElapsedTimer clock;
    for (int i = 0; i < 10; ++i) {
        append(*document, "\nalpha");
        EXPECT_EQ(lines.count(), i + 1);  // the line count stays once per change
        QTest::qWait(10);
    }
    clock.start();
    EXPECT_EQ(host.highlights.size(), searches);  // nothing searched while typing
    QTRY_COMPARE_WITH_TIMEOUT(host.highlights.size(), searches + 1, 2000);
    EXPECT_GE(clock.elapsed(), EditorViewBridge::searchDelayMs - 20);
    EXPECT_EQ(bridge.matches().size(), 12);
    QTest::qWait(EditorViewBridge::searchDelayMs + 50);
    EXPECT_EQ(host.highlights.size(), searches + 1);

    // A search that runs at once makes the waiting one needless.
    append(*document, "\nalpha");
    bridge.setCaseSensitive(false);
    QTest::qWait(EditorViewBridge::searchDelayMs + 50);
    EXPECT_EQ(host.highlights.size(), searches + 2);
}

TEST_F(ViewBridge, ADetachedHostOrAGoneDocumentIsLeftAlone) {
    open("abc abc");
    RecordingHost other(*document);
    bridge.detachHost(&other);  // not the host: nothing changes
    EXPECT_EQ(bridge.host(), &host);
    bridge.detachHost(&host);
    EXPECT_EQ(bridge.host(), nullptr);
    bridge.setFindText("abc");
    EXPECT_EQ(bridge.matches().size(), 2);
    bridge.findNext();
    bridge.goToLine(1);

    std::unique_ptr<EditorDocument> gone = unreadDocument("x");
    EditorViewBridge orphan(QUuid::createUuid(), gone.get(), &preferences);
    gone.reset();
    orphan.setFindText("x");
    orphan.textDidChange();
    orphan.selectionDidChange({0, 1});
    EXPECT_TRUE(orphan.matches().isEmpty());
    EXPECT_EQ(orphan.line(), 1);
}

}  // namespace editor_view_bridge_test

namespace editor_view_bridge_test {

// Longer than the bridge searches at once: a few hundred lines of needles among filler.
QString longText() {
    QString text;
    for (int n = 0; text.size() <= EditorViewBridge::synchronousSearchLimit + 1000; ++n)
        text += n % 97 == 0 ? QStringLiteral("Needle needles needle NEEDLE\n")
                            : QStringLiteral("filler line %1 of text\n").arg(n);
    return text;
}

// What a search of the whole text gives, found here with the plain string and pattern calls.
QList<TextRange> expectedMatches(const QString& text, const QString& needle, bool caseSensitive, bool wholeWords,
                                 bool regularExpression) {
    QList<TextRange> out;
    if (regularExpression) {
        const QRegularExpression re(needle, caseSensitive ? QRegularExpression::NoPatternOption
                                                          : QRegularExpression::CaseInsensitiveOption);
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out.append({m.capturedStart(), m.capturedLength()});
        }
        return out;
    }
    for (qsizetype at = text.indexOf(needle, 0, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive)) {
        const bool inWord =
            wholeWords && ((at > 0 && text.at(at - 1).isLetterOrNumber()) ||
                           (at + needle.size() < text.size() && text.at(at + needle.size()).isLetterOrNumber()));
        if (!inWord) out.append({at, needle.size()});
    }
    return out;
}

TEST_F(ViewBridge, ALongTextIsSearchedOnAWorkerAfterAPauseWithTheSameMatches) {
    const QString text = longText();
    open(text);
    const qsizetype anchor = text.size() / 2;
    host.selection = {anchor, 0};
    struct Case {
        QString needle;
        bool caseSensitive, wholeWords, regularExpression;
    };
    const Case cases[] = {{"needle", false, false, false},    {"Needle", true, false, false},
                          {"needle", false, true, false},     {"ne+dles?", false, false, true},
                          {"(?m)^Needle", true, false, true}, {"absent", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle.toStdString());
        bridge.setCaseSensitive(c.caseSensitive);
        bridge.setMatchesWholeWords(c.wholeWords);
        bridge.setUsesRegularExpression(c.regularExpression);
        bridge.setFindText(QString());
        const QList<TextRange> before = bridge.matches();
        const qsizetype shown = host.highlights.size();
        // Typing in the find field does not search the text at the keystroke.
        bridge.setFindText(c.needle);
        EXPECT_EQ(host.highlights.size(), shown);
        EXPECT_EQ(bridge.matches(), before);
        EXPECT_TRUE(bridge.isSearching());
        // The last question's matches are not offered as this one's answer.
        EXPECT_TRUE(bridge.isAwaitingMatches());
        EXPECT_EQ(bridge.matchStatus(), "");
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
        EXPECT_FALSE(bridge.isAwaitingMatches());
        const QList<TextRange> expected =
            expectedMatches(text, c.needle, c.caseSensitive, c.wholeWords, c.regularExpression)
                .mid(0, EditorViewBridge::maximumMatches);
        EXPECT_EQ(bridge.matches(), expected);
        ASSERT_GE(host.highlights.size(), shown + 1);
        EXPECT_EQ(host.highlights.last().ranges, expected);
        if (expected.isEmpty()) continue;
        // The stretch around the caret came first, the current match the first after the caret.
        ASSERT_EQ(host.highlights.size(), shown + 2);
        const Highlights& near = host.highlights[shown];
        ASSERT_FALSE(near.ranges.isEmpty());
        for (const TextRange& r : near.ranges) {
            EXPECT_GE(r.location, anchor - EditorViewBridge::nearSearchSpan);
            EXPECT_LE(r.end(), anchor + EditorViewBridge::nearSearchSpan);
            EXPECT_TRUE(expected.contains(r));
        }
        ASSERT_TRUE(near.current);
        EXPECT_GE(near.current->location, anchor);
        EXPECT_EQ(host.highlights.last().current, near.current);
        EXPECT_GE(bridge.matches()[bridge.currentMatchIndex()].location, anchor);
        host.selection = {bridge.matches()[bridge.currentMatchIndex()].location, 0};
    }
}

TEST_F(ViewBridge, AnEditOrANewQuestionDropsTheWorkersAnswerAndReplacingWaitsForNone) {
    open(longText());
    bridge.setFindText("needle");
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    const qsizetype count = bridge.matches().size();
    ASSERT_GT(count, 0);
    // A new question is answered for itself, never with what an earlier one found.
    bridge.setFindText("filler");
    bridge.setFindText("NEEDLE");
    bridge.setCaseSensitive(true);
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_EQ(bridge.matches().size(), count / 4);
    // Replace All right after the question changed replaces what the new question finds, once
    // the worker has answered it.
    bridge.setFindText("Needle");
    bridge.setReplaceText("pin");
    QSignalSpy ended(&bridge, &EditorViewBridge::replaceAllEnded);
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    EXPECT_EQ(ended.first().at(0).value<qsizetype>(), count / 4);
    EXPECT_FALSE(document->text().contains("Needle"));
    EXPECT_TRUE(document->text().contains("NEEDLE"));
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_TRUE(bridge.matches().isEmpty());
    EXPECT_EQ(bridge.matchStatus(), "Not found");
}

TEST_F(ViewBridge, AnEditWhileTheTextIsCopiedForTheWorkerIsInTheAnswer) {
    // Held characters, a NUL and a line longer than one piece of the copy, among the needles.
    QString text = longText();
    text.insert(40, QChar::ParagraphSeparator);
    text.insert(80, QChar(u'\0'));
    text += QString(StoredTextCopy::piece + 100, u'n') + QStringLiteral(" needle\n");
    open(text);
    bridge.setFindText("needle");
    // The search starts copying the text, in turns; the text changes before the copy is done.
    bridge.findMatches();
    ASSERT_TRUE(bridge.isSearching());
    const qsizetype secondLine = text.indexOf(QStringLiteral("filler"));
    ASSERT_GT(secondLine, 0);
    ASSERT_TRUE(document->replaceRanges({{secondLine, 6}}, QStringLiteral("needle")));
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    const QString now = document->text();
    ASSERT_NE(now, text);
    EXPECT_EQ(bridge.matches(),
              expectedMatches(now, "needle", false, false, false).mid(0, EditorViewBridge::maximumMatches));
    // Closing the bar and searching anew copies the text as it is now.
    bridge.closeFindBar();
    bridge.setFindText(QString());
    bridge.setFindText("NEEDLE");
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_EQ(bridge.matches(),
              expectedMatches(now, "NEEDLE", false, false, false).mid(0, EditorViewBridge::maximumMatches));
}

// Edits as a person types them, the event loop running between them: at `position` in the last
// `span` units of the text, or at its start or end, or an undo (and maybe its redo).
void typeAt(EditorDocument& document, std::mt19937& random, int steps, qsizetype span, bool atEnds,
            const std::function<void()>& between) {
    const auto pick = [&random](qsizetype from, qsizetype to) {
        return std::uniform_int_distribution<qsizetype>(from, std::max(from, to))(random);
    };
    const QStringList pastes = {"x",   "\n", "needle", "a\r\nneedle\r\n", "one\nNeedle two\nthree needle\n", "nee",
                                "dle", "\r", "\n\n"};
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        const qsizetype length = document.textLength();
        const int where = atEnds ? int(pick(0, 9)) : 9;
        const qsizetype position = where == 0 ? 0 : where == 1 ? length : pick(length - span, length);
        const int kind = int(pick(0, 5));
        if (kind == 5 && document.storage()->isUndoAvailable()) {
            document.storage()->undo();
            if (pick(0, 1) == 0) document.storage()->redo();
        } else if (kind == 4 && position > 0) {
            const qsizetype removed = std::min<qsizetype>(pick(1, 30), position);
            ASSERT_TRUE(document.replaceRanges({{position - removed, removed}}, QString()));
        } else {
            ASSERT_TRUE(document.replaceRanges({{position, 0}}, pastes[int(pick(0, pastes.size() - 1))]));
        }
        QCoreApplication::processEvents();
        QTest::qWait(2);
        between();
    }
}

TEST_F(ViewBridge, TypingInALongTextWhileItIsCopiedReadsTheCopyOnceAndFindsWhatAFullSearchFinds) {
    // Long enough to stay above the limit of a search on this thread whatever is deleted.
    open(longText() + longText().left(100000));
    // The text given at the start stays: an undo takes back only the typing.
    document->storage()->clearUndoRedoStacks();
    bridge.setFindText("needle");
    // Where the text changed first, as the document tells its views (an undo's place included).
    qsizetype earliest = document->textLength();
    QObject::connect(document.get(), &EditorDocument::edited, &bridge,
                     [&earliest](TextRange range, qsizetype) { earliest = std::min(earliest, range.location); });
    std::mt19937 random(20261230);
    // Typing starts while the search copies the text on this thread (the copy then reads on from
    // the earliest edit once the typing pauses), while a worker searches the finished copy (the
    // copy it holds is let go, not copied to be cut at the keystroke, and read again whole), or
    // after the answer (from the earliest edit again).
    enum class Start { whileCopying, whileSearching, afterTheAnswer };
    struct Burst {
        bool atEnds;  // edits at the text's start and end too
        Start start;
    };
    const Burst bursts[] = {{true, Start::whileCopying},
                            {false, Start::whileSearching},
                            {false, Start::afterTheAnswer},
                            {true, Start::afterTheAnswer}};
    for (const Burst burst : bursts) {
        SCOPED_TRACE(testing::Message() << "at the ends " << burst.atEnds << ", start " << int(burst.start));
        if (burst.start != Start::afterTheAnswer) {
            bridge.findMatches();
            ASSERT_TRUE(bridge.isSearching());
        }
        earliest = document->textLength();
        const qsizetype copiedBefore = bridge.copiedUnits();
        const int readsBefore = host.rangeReads;
        bool searchedMeanwhile = false;
        // Each keystroke would cut the copy again: none is read while the typing goes on. A step
        // slower than the search's pause (a busy machine) starts the search, which reads it.
        typeAt(*document, random, 40, 4000, burst.atEnds, [&] {
            searchedMeanwhile = searchedMeanwhile || host.rangeReads != readsBefore;
            if (!searchedMeanwhile) EXPECT_EQ(bridge.copiedUnits(), copiedBefore);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
        const QString now = document->text();
        EXPECT_EQ(bridge.matches(),
                  expectedMatches(now, "needle", false, false, false).mid(0, EditorViewBridge::maximumMatches));
        const qsizetype readFrom = burst.start == Start::whileSearching ? 0 : earliest;
        if (!searchedMeanwhile)
            EXPECT_LE(bridge.copiedUnits() - copiedBefore, now.size() - readFrom + StoredTextCopy::piece);
    }
    // Patterns across the typed line breaks, searched in the copy as it stands.
    const QString now = document->text();
    bridge.setUsesRegularExpression(true);
    for (const QString& pattern : {QStringLiteral("a\\nneedle"), QStringLiteral("o\\nN"), QStringLiteral("e\\n\\n")}) {
        SCOPED_TRACE(pattern.toStdString());
        bridge.setFindText(pattern);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
        EXPECT_EQ(bridge.matches(),
                  expectedMatches(now, pattern, false, false, true).mid(0, EditorViewBridge::maximumMatches));
    }
}

// `text` with each of `ranges` (in text order) replaced by `replacement`.
QString replaced(QString text, const QList<TextRange>& ranges, const QString& replacement) {
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) text.replace(it->location, it->length, replacement);
    return text;
}

// The ranges the host was given, in the order it was given them.
QList<TextRange> givenRanges(const RecordingHost& host) {
    QList<TextRange> out;
    for (const auto& slice : host.replaceAllRanges) out += slice;
    for (const auto& slice : host.joinedRanges) out += slice;
    return out;
}

TEST_F(ViewBridge, ReplaceAllOfALongTextGoesOnInSlicesThatOneUndoTakesBack) {
    const QString text = longText();
    open(text);
    bridge.setFindText("needle");
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    const QList<TextRange> matches = bridge.matches();
    ASSERT_GT(matches.size(), 2 * EditorViewBridge::replaceSliceRanges);
    bridge.setReplaceText("pin");
    QSignalSpy ended(&bridge, &EditorViewBridge::replaceAllEnded);
    // The call hands back before the text is all replaced: the window answers between slices.
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    EXPECT_TRUE(bridge.isReplacing());
    EXPECT_TRUE(bridge.isAwaitingMatches());
    EXPECT_EQ(host.replaceAllRanges.size(), 1);
    EXPECT_LT(host.replaceAllRanges.first().size(), matches.size());
    // A second Replace All meanwhile joins this one; a Replace of a match that moved does nothing.
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    bridge.replaceCurrent();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    EXPECT_EQ(ended.first().at(0).value<qsizetype>(), matches.size());
    EXPECT_FALSE(ended.first().at(1).toBool());
    EXPECT_FALSE(bridge.isReplacing());
    // Every match once, last first; only the first slice began an undo step.
    EXPECT_EQ(host.replaceAllRanges.size(), 1);
    EXPECT_GE(host.joinedRanges.size(), 2);
    EXPECT_EQ(givenRanges(host), QList<TextRange>(matches.crbegin(), matches.crend()));
    const QString after = replaced(text, matches, "pin");
    EXPECT_EQ(document->text(), after);
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_EQ(bridge.matches(), expectedMatches(after, "needle", false, false, false));
    // One undo takes the whole replace back, one redo puts it in again.
    document->storage()->undo();
    EXPECT_EQ(document->text(), text);
    // Without a view the text is left alone, and the count is still the answer.
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    ASSERT_EQ(bridge.matches(), matches);
    bridge.setHost(nullptr);
    EXPECT_EQ(bridge.replaceAll(), matches.size());
    EXPECT_EQ(document->text(), text);
    bridge.setHost(&host);
    document->storage()->redo();
    EXPECT_EQ(document->text(), after);
}

TEST_F(ViewBridge, AnEditWhileReplaceAllAwaitsItsMatchesIsReplacedAsTheRest) {
    const QString text = longText();
    open(text);
    bridge.setFindText("needle");
    bridge.setReplaceText("pin");
    QSignalSpy ended(&bridge, &EditorViewBridge::replaceAllEnded);
    // Asked before the worker answered: nothing is replaced until it has.
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    EXPECT_EQ(document->text(), text);
    EXPECT_TRUE(bridge.isReplacing());
    // An edit meanwhile: a new needle, and every match after it moves.
    const qsizetype filler = text.indexOf(QStringLiteral("filler"));
    ASSERT_TRUE(document->replaceRanges({{filler, 6}}, QStringLiteral("a needle")));
    const QString edited = document->text();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    const QList<TextRange> matches = expectedMatches(edited, "needle", false, false, false);
    EXPECT_EQ(ended.first().at(0).value<qsizetype>(), matches.size());
    EXPECT_FALSE(ended.first().at(1).toBool());
    EXPECT_EQ(document->text(), replaced(edited, matches, "pin"));
    // The replace is one undo step on top of the edit, which stays.
    document->storage()->undo();
    EXPECT_EQ(document->text(), edited);

    // A change of the question before the answer drops that Replace All, replacing nothing.
    bridge.setFindText("NEEDLE");
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    bridge.setFindText("filler");
    ASSERT_EQ(ended.count(), 2);
    EXPECT_EQ(ended.last().at(0).value<qsizetype>(), 0);
    EXPECT_FALSE(bridge.isReplacing());
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_EQ(document->text(), edited);
}

TEST_F(ViewBridge, AnEditBetweenTheSlicesOfReplaceAllStopsItThereAndIsKept) {
    const QString text = longText();
    open(text);
    bridge.setFindText("needle");
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    ASSERT_GT(bridge.matches().size(), 3 * EditorViewBridge::replaceSliceRanges);
    bridge.setReplaceText("pin");
    // After the second slice, before the third: an edit as a verb or an undo makes it.
    QString atEdit;
    host.afterJoin = [&] {
        QTimer::singleShot(0, &bridge, [&] {
            ASSERT_TRUE(document->replaceRanges({{0, 0}}, QStringLiteral("needle ")));
            atEdit = document->text();
        });
    };
    QSignalSpy ended(&bridge, &EditorViewBridge::replaceAllEnded);
    EXPECT_EQ(bridge.replaceAll(), EditorViewBridge::replaceGoesOn);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    ASSERT_FALSE(atEdit.isEmpty());
    // Stopped where the edit came: no match of the old text is replaced after it.
    EXPECT_TRUE(ended.first().at(1).toBool());
    EXPECT_EQ(ended.first().at(0).value<qsizetype>(), givenRanges(host).size());
    EXPECT_EQ(host.joinedRanges.size(), 1);
    EXPECT_EQ(document->text(), atEdit);
    EXPECT_TRUE(atEdit.startsWith(QStringLiteral("needle ")));
    // The text is searched again as it is; the edit, then the part replaced, are undone in turn.
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    EXPECT_EQ(bridge.matches(),
              expectedMatches(atEdit, "needle", false, false, false).mid(0, EditorViewBridge::maximumMatches));
    document->storage()->undo();
    EXPECT_EQ(document->text(), atEdit.mid(7));
    document->storage()->undo();
    EXPECT_EQ(document->text(), text);
}

TEST_F(ViewBridge, FindNextWhileALongTextIsSearchedStepsAmongTheAnswer) {
    const QString text = longText();
    open(text);
    const qsizetype anchor = text.size() / 3;
    host.selection = {anchor, 0};
    bridge.setFindText("needle");
    const qsizetype selects = host.selects.size();
    bridge.findNext();
    bridge.findNext();
    EXPECT_EQ(host.selects.size(), selects);  // nothing to step among yet
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.isSearching(), 20000);
    const QList<TextRange> expected =
        expectedMatches(text, "needle", false, false, false).mid(0, EditorViewBridge::maximumMatches);
    ASSERT_EQ(bridge.matches(), expected);
    const auto first =
        std::find_if(expected.cbegin(), expected.cend(), [&](const TextRange& r) { return r.location >= anchor; });
    ASSERT_NE(first, expected.cend());
    // One step past the first match after the caret, however often it was asked for meanwhile.
    EXPECT_EQ(bridge.currentMatchIndex(), (first - expected.cbegin()) + 1);
    ASSERT_EQ(host.selects.size(), selects + 1);
    EXPECT_EQ(host.selects.last().first, expected[bridge.currentMatchIndex()]);
    EXPECT_TRUE(host.selects.last().second);
    EXPECT_EQ(bridge.matchStatus(),
              QString::number(bridge.currentMatchIndex() + 1) + " of " + QString::number(expected.size()));
}

}  // namespace editor_view_bridge_test
