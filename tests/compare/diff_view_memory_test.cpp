// A diff column's view filled with a 1.3 MB one-line pair, offscreen, measured by the growth of the
// process's resident set.
#include "compare/diff/DiffRender.h"
#include "compare/ui/diff/DiffTextView.h"
#include "LongLineMemory.h"

#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdio>

#include "support/QtestEntry.h"

namespace diff_view_memory_test {

namespace {

using compare_memory::minified;
using compare_memory::residentKiB;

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
