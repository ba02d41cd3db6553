// The line tokenizer on long single lines: how the time grows with the line (linear: doubling
// the line about doubles the time) for a JSON value, nested comment openers, markup and Markdown
// runs, and the rate over many ordinary lines. Its own main; prints each figure beside its goal.
#include "BenchHome.h"
#include "BenchReport.h"
#include "BenchTiming.h"
#include "editor/syntax/LineTokenizer.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int runsPerFigure = 3;

QString repeatedTo(QStringView piece, qsizetype units) {
    QString text;
    text.reserve(units + piece.size());
    while (text.size() < units) text += piece;
    return text;
}

int failures = 0;

// Five rounds, the 2 MB and the 4 MB line taking turns; the ratio is the median round's.
void reportGrowth(const char* what, SyntaxLanguage language, QStringView piece) {
    constexpr qsizetype small = 2 * 1024 * 1024;
    const QString smallLine = repeatedTo(piece, small), largeLine = repeatedTo(piece, 2 * small);
    std::vector<SyntaxToken> tokens;
    tokens.reserve(largeLine.size());
    const GrowthRounds g = growthRounds(
        5, runsPerFigure, [&] { LineTokenizer::tokenize(language, smallLine, 0, TokenizerState::initial(), tokens); },
        [&] { LineTokenizer::tokenize(language, largeLine, 0, TokenizerState::initial(), tokens); });
    std::vector<double> ratios;
    for (size_t i = 0; i < g.small.size(); ++i) ratios.push_back(g.large[i] / std::max(g.small[i], 1e-3));
    const double a = bench::medianOf(g.small), b = bench::medianOf(g.large), ratio = bench::medianOf(ratios);
    const bool met = ratio < 3.0;
    if (!met) ++failures;
    std::printf("%-40s 2 MB %8.2f ms  4 MB %8.2f ms  %5.2f x  goal < 3 x (linear: 2 x)  %s\n", what, a, b, ratio,
                met ? "met" : "MISSED");
    bench::tableRow(std::string("line_tokenizer 4 MB / 2 MB line, ") + what, bench::format("%.2f ms", b),
                    bench::format("2 MB %.2f ms", a), ratios, "ratio < 3 (linear: 2)", met);
}

}  // namespace

int main() {
    const bench::PrivateHome home;
    reportGrowth("one JSON value", SyntaxLanguage::json,
                 u"{\"id\": 12345, \"name\": \"a\\\"b\", \"ok\": true, \"v\": 1.5e3}, ");
    reportGrowth("nested comment openers (Swift)", SyntaxLanguage::swift, u"/*");
    reportGrowth("a run of \"<\" (HTML)", SyntaxLanguage::html, u"<");
    reportGrowth("start tags with attributes (HTML)", SyntaxLanguage::html, u"<a href='x' b>&amp;");
    reportGrowth("a run of \"[\" (Markdown)", SyntaxLanguage::markdown, u"[");
    reportGrowth("emphasis without close (Markdown)", SyntaxLanguage::markdown, u"*a");
    reportGrowth("doubled quotes (SQL)", SyntaxLanguage::sql, u"'");

    // Many short lines, as the highlighter feeds them.
    const QString line = QStringLiteral("    if (value->count > 0x1F) { return compute(\"text\", 1.5e3); } // note");
    constexpr int lines = 200000;
    std::vector<SyntaxToken> tokens;
    const double ms = bestMs(runsPerFigure, [&] {
        TokenizerState state;
        for (int i = 0; i < lines; ++i) state = LineTokenizer::tokenize(SyntaxLanguage::cpp, line, 0, state, tokens);
    });
    const double mbPerSecond = double(line.size()) * 2 * lines / 1e6 / (ms / 1e3);
    std::printf("%-40s %d lines %8.2f ms  %.1f MB/s of UTF-16\n", "C++ lines", lines, ms, mbPerSecond);
    bench::tableRow("line_tokenizer 200,000 C++ lines", bench::format("%.1f MB/s", mbPerSecond), "-", {}, "",
                    std::nullopt);
    return failures == 0 ? 0 : 1;
}
