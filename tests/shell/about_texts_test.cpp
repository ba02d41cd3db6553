// The about window's texts: Markdown first, the RTF of the same name when the Markdown is
// missing or unreadable, and the credits area put together from both texts.

#include "shell/AboutTexts.h"
#include "shell/RtfText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

namespace about_texts_test {

// Writes small Markdown and RTF files into a temporary folder, loads them by base name and
// compares what a reader would see with the expected text. The HTML goes through a QTextDocument,
// so the checks rest on shown characters and font weight, not on the exact tags. A fragment is
// first wrapped by documentHtml, while HTML that already begins with a div is taken as it is. The
// RTF reader is also tested alone, on byte strings it must either read or refuse.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html.startsWith(u"<div") ? html : AboutTexts::documentHtml(html));
    return doc.toPlainText();
}

// Whether every character of `word` in the rendered text is bold.
bool shownBold(const QString& html, const QString& word) {
    QTextDocument doc;
    doc.setHtml(AboutTexts::documentHtml(html));
    // Each block break counts as one character here, as it does in fragment positions, so the two
    // can be compared directly.
    const QString all = doc.toPlainText();
    const qsizetype at = all.indexOf(word);
    // A missing word also counts as not bold, so a test expecting false must check separately that
    // the word is shown.
    if (at < 0) return false;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int from = f.position(), to = f.position() + f.length();
            // Both ranges exclude their end. For "y" in "x y z", at is 2: the fragments 0 to 2 and
            // 3 to 5 are skipped and only 2 to 3 is tested.
            if (to <= at || from >= at + word.size()) continue;
            if (f.charFormat().fontWeight() < QFont::Bold) return false;
        }
    return true;
}

class AboutTexts_ : public ::testing::Test {
protected:
    // The file is flushed and closed when f goes out of scope, so a load right after sees all the
    // bytes. A failed ASSERT leaves only this helper, not the test that called it.
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::optional<QString> load(const char* name) { return AboutTexts::load(QString::fromLatin1(name), dir.path()); }
    QTemporaryDir dir;
};

TEST_F(AboutTexts_, CreditsAreaFromBothOneOrNeither) {
    put(QStringLiteral("Credits.md"), "Made by *us*.");
    put(QStringLiteral("Acknowledgments.md"), "Thanks to **them**.");
    const auto credits = load("Credits"), acks = load("Acknowledgments");
    ASSERT_TRUE(credits && acks);
    // The acknowledgments are the first argument and are shown first, with one blank line between
    // the texts.
    EXPECT_EQ(plain(*AboutTexts::creditsHtml(acks, credits)), QStringLiteral("Thanks to them.\n\nMade by us."));
    EXPECT_EQ(plain(*AboutTexts::creditsHtml(std::nullopt, credits)), QStringLiteral("Made by us."));
    EXPECT_EQ(plain(*AboutTexts::creditsHtml(acks, std::nullopt)), QStringLiteral("Thanks to them."));
    EXPECT_FALSE(AboutTexts::creditsHtml(std::nullopt, std::nullopt));
    EXPECT_FALSE(load("Missing"));
}

TEST_F(AboutTexts_, InvalidMarkdownFallsBackToTheRtfAndItsMarksTakeEffect) {
    // Invalid UTF-8: C3 must be followed by a continuation byte, which "(" is not, and FF never
    // occurs.
    put(QStringLiteral("Credits.md"), "caf\xC3(\xFF");
    // The font and colour tables must add no text, and \b must not make anything bold, while the
    // literal asterisks are still read as Markdown.
    put(QStringLiteral("Credits.rtf"), "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}"
                                       "\\f0\\b Styling \\b0 is dropped: **bold** and caf\\'e9\\par second line}");
    const auto text = load("Credits");
    ASSERT_TRUE(text);
    EXPECT_EQ(plain(*text), QStringLiteral("Styling is dropped: bold and caf\u00e9\nsecond line"));
    EXPECT_TRUE(shownBold(*text, QStringLiteral("bold")));
    EXPECT_FALSE(shownBold(*text, QStringLiteral("Styling")));
}

TEST_F(AboutTexts_, RtfIsTrimmedMarkdownKeepsItsBlankLines) {
    // One space after a control word only ends it, so the second space before "first" is real text
    // that trimming must remove.
    put(QStringLiteral("A.rtf"), "{\\rtf1 \\par\\par  first\\par\\par second \\par\\par}");
    put(QStringLiteral("B.md"), "\n\n  first\n\nsecond\n\n");
    EXPECT_EQ(plain(*load("A")), QStringLiteral("first\n\nsecond"));
    EXPECT_EQ(plain(*load("B")), QStringLiteral("\n\n  first\n\nsecond\n\n"));
}

TEST(AboutMarkdown, InlineMarksOnlyEverythingElseAsWritten) {
    struct Case {
        const char* md;
        const char* shown;
    };
    // Block marks, HTML tags and runs of spaces stay literal. The javascript link keeps only its
    // label, and its target is consumed up to the outer parenthesis, so no stray ")" is shown.
    const Case cases[] = {
        {"*em* and _em_ and **strong** and __strong__", "em and em and strong and strong"},
        {"`a*b*c` code keeps its marks", "a*b*c code keeps its marks"},
        {"[site](https://example.test/x) and [bad](javascript:alert(1))", "site and bad"},
        {"unmatched * star and snake_case_name", "unmatched * star and snake_case_name"},
        {"\\*escaped\\* <b>tags</b> & amps", "*escaped* <b>tags</b> & amps"},
        {"# Heading\n- item\n> quote", "# Heading\n- item\n> quote"},
        {"tab\there  two  spaces", "tab\there  two  spaces"},
    };
    for (const Case& c : cases) {
        const QString html = AboutTexts::markdownHtml(QString::fromUtf8(c.md));
        EXPECT_EQ(plain(html), QString::fromUtf8(c.shown)) << c.md;
        // Looks at the HTML itself, since a link target would not appear in the plain text.
        EXPECT_FALSE(html.contains(QLatin1String("javascript"))) << c.md;
    }
    EXPECT_TRUE(shownBold(AboutTexts::markdownHtml(QStringLiteral("x **y** z")), QStringLiteral("y")));
    EXPECT_TRUE(AboutTexts::markdownHtml(QStringLiteral("[site](https://example.test/x)"))
                    .contains(QLatin1String("href=\"https://example.test/x\"")));
}

TEST(AboutRtf, PlainCharactersOfTheDocument) {
    struct Case {
        const char* rtf;
        // No value means the input must be refused, which differs from reading it as empty text.
        std::optional<const char*> text;
    };
    const Case cases[] = {
        {"{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
        {"{\\rtf1\\uc1 \\u8364?\\u-10179?\\u-8704? x}", "\u20ac\U0001F600 x"},
        {"{\\rtf1\\uc2 \\u233\\'e9\\'e9 z}", "\u00e9 z"},
        {"{\\rtf1 \\'80\\'93\\'e9}", "\u20ac\u201c\u00e9"},
        {"{\\rtf1 {\\*\\generator Some Writer;}{\\info{\\title T}}text\\{\\}\\\\}", "text{}\\"},
        {"{\\rtf1 \\u-10179? lone}", "\ufffd lone"},
        {"not rtf", std::nullopt},
        {"{\\rtf1 unbalanced", std::nullopt},
        {"{\\rtf1 closed}}", std::nullopt},
        {"{\\rtf1 a}{\\rtf1 b}", std::nullopt},
        {"{\\rtf1 bad \\'zz}", std::nullopt},
        {"{\\rtf1 ends in \\", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = RtfText::plainText(QByteArray(c.rtf));
        if (c.text) {
            ASSERT_TRUE(got) << c.rtf;
            EXPECT_EQ(*got, QString::fromUtf8(*c.text)) << c.rtf;
        } else {
            EXPECT_FALSE(got) << c.rtf;
        }
    }
}

TEST(AboutRtf, DeepNestingIsRefusedWithoutACrash) {
    QByteArray deep = "{\\rtf1 ";
    deep += QByteArray(10000, '{') + "x" + QByteArray(10000, '}') + "}";
    EXPECT_FALSE(RtfText::plainText(deep));
    QByteArray fits = "{\\rtf1 ";
    // The outer group is one level, so maxDepth - 1 inner ones reach exactly the deepest nesting
    // accepted.
    fits += QByteArray(RtfText::maxDepth - 1, '{') + "x" + QByteArray(RtfText::maxDepth - 1, '}') + "}";
    EXPECT_EQ(RtfText::plainText(fits), QStringLiteral("x"));
}

}  // namespace about_texts_test
