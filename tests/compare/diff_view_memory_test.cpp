// A diff column's view filled with a 1.3 MB one-line pair, offscreen, measured by the growth of the
// process's resident set.
#include "compare/diff/DiffRender.h"
#include "compare/ui/diff/DiffTextView.h"

#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdio>

#include "support/QtestEntry.h"

namespace diff_view_memory_test {

namespace {

// About `size` characters of minified script on one line, the same every run.
QString minified(qsizetype size) {
    static const char* const pieces[] = {"var ",    "function", "(a,b)", "{return ", "a+b",    ";}",   "x1=",   "0x1f",
                                         "\"str\"", ",",        "if(",   "){",       "}else{", "null", "this.", "q"};
    QString out;
    out.reserve(size + 16);
    unsigned seed = 7;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += QLatin1String(pieces[(seed >> 16) % 16]);
    }
    return out;
}

long residentKiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace

class TestDiffViewMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Filling the view copies the text twice on the way to the document; those copies do not stay
    // resident once it is filled, only about the document's own text.
    void fillingALongColumnKeepsAboutItsDocument() {
        constexpr qsizetype size = 1300 * 1000;
        RenderedColumn column;
        {
            const QString oldLine = minified(size);
            QString newLine = oldLine;
            newLine.replace(size / 2, 7, QStringLiteral("CHANGED"));
            column = renderSingleColumn({{RowKind::Replace, oldLine, newLine, 0, 0}}, SyntaxLanguage::javascript,
                                        DiffPalette::Appearance::light);
        }
        DiffTextView view;
        view.resize(900, 600);
        const long before = residentKiB();
        QVERIFY(before > 0);
        view.setColumn(column);
        const long after = residentKiB();
        QCOMPARE(view.shownText().size(), column.text.size() - 1);
        // The document's text, which may have grown to twice its length, and some 3 MiB for its
        // blocks and their layouts.
        const long document = long(2 * column.text.size() * sizeof(QChar) / 1024);
        std::printf("resident growth %ld KiB, document up to %ld KiB\n", after - before, document);
        QVERIFY2(after - before < document + 3 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));
    }
};

ORVEL_QTEST_OBJECT(compare_diff_view_memory, TestDiffViewMemory)

}  // namespace diff_view_memory_test

#include "diff_view_memory_test.moc"
