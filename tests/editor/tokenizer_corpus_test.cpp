#include "editor/syntax/LineTokenizer.h"
#include "editor/SyntaxPrinting.h"
#include "editor/TokenChecks.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tokenizer_corpus_test {

struct Tree {
    const char* root;
    QStringList patterns;
};

// Files of the tree in a fixed order, taken evenly across it up to about `budget` bytes, so that
// every part of a large tree is visited without reading all of it.
QStringList sample(const Tree& tree, qint64 budget) {
    QStringList all;
    qint64 total = 0;
    QDirIterator it(QString::fromLatin1(tree.root), tree.patterns, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        all.append(it.next());
        total += it.fileInfo().size();
    }
    std::sort(all.begin(), all.end());
    const qsizetype stride = std::max<qint64>(1, total / budget);
    QStringList picked;
    for (qsizetype i = 0; i < all.size(); i += stride) picked.append(all[i]);
    return picked;
}

struct Line {
    qsizetype start;
    qsizetype length;
};

// Lines as the highlighter walks them: ended by LF, CR, CR LF, U+0085, U+2028 or U+2029.
std::vector<Line> linesOf(QStringView text) {
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u != u'\n' && u != u'\r' && u != 0x85 && u != 0x2028 && u != 0x2029) continue;
        lines.push_back({start, i - start});
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    lines.push_back({start, text.size() - start});
    return lines;
}

// Installed files of the languages the editor colours, each tokenized line by line with the
// carried state: every file finishes and every line's tokens keep the invariants.
TEST(TokenizerOverInstalledFiles, EveryLineKeepsTheInvariants) {
    const Tree trees[] = {
        {"/usr/lib/python3.11", {QStringLiteral("*.py")}},
        {"/usr/include", {QStringLiteral("*.h")}},
        {"/usr/share/perl5", {QStringLiteral("*.pm")}},
        {"/usr/share/doc", {QStringLiteral("*.md"), QStringLiteral("*.markdown")}},
        {"/usr/share/doc", {QStringLiteral("*.html"), QStringLiteral("*.htm")}},
    };
    constexpr qint64 budget = 3 * 1024 * 1024;
    constexpr qint64 fileCap = 1024 * 1024;
    QSet<SyntaxLanguage> seen;
    std::vector<SyntaxToken> tokens;
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.root);
        const QStringList files = sample(tree, budget);
        EXPECT_GE(files.size(), 10);
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.read(fileCap));
            const SyntaxLanguage language = SyntaxLanguage::detect(QFileInfo(path).fileName(), path, text.left(1024));
            seen.insert(language);
            TokenizerState state = TokenizerState::initial();
            int bad = 0;
            for (const Line& line : linesOf(text)) {
                const QStringView view = QStringView(text).sliced(line.start, line.length);
                state = LineTokenizer::tokenize(language, view, line.start, state, tokens);
                const testing::AssertionResult sound = tokensWellFormed(view, line.start, tokens);
                if (!sound && bad++ < 3)
                    ADD_FAILURE() << path.toStdString() << " at " << line.start << ": " << sound.message();
            }
        }
    }
    for (SyntaxLanguage language : {SyntaxLanguage::python, SyntaxLanguage::c, SyntaxLanguage::perl,
                                    SyntaxLanguage::markdown, SyntaxLanguage::html})
        EXPECT_TRUE(seen.contains(language)) << language;
}

}  // namespace tokenizer_corpus_test
