// The monospaced font of code and values: of one glyph width whatever font set the machine has.
// The same test also runs under a font configuration that answers "monospace" with a proportional
// family (ORVEL_FIXED_FONT_IS_PROPORTIONAL=1), as some installed font sets make fontconfig do.

#include "common/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QTest>
#include "support/QtestEntry.h"

namespace tst_monospace {

class TestMonospace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void evenAdvancesTellFixedFromProportional() {
        QFont proportional(QStringLiteral("DejaVu Sans"));
        QVERIFY2(!hasEvenAdvances(proportional), qPrintable(QFontInfo(proportional).family()));
        QFont fixed(QStringLiteral("DejaVu Sans Mono"));
        QVERIFY2(hasEvenAdvances(fixed), qPrintable(QFontInfo(fixed).family()));
    }

    // What a user sees: text set in the chosen font lines up, "iiii" as wide as "WWWW".
    void chosenFontIsOfOneWidth() {
        const QFont font = monospaceFont();
        QVERIFY2(hasEvenAdvances(font), qPrintable(QFontInfo(font).family()));
        QPlainTextEdit editor;
        editor.setFont(font);
        const QFontMetrics metrics(editor.font());
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
        QCOMPARE(monospaceFont(), font);
    }

    // Under the proportional configuration the system's own answer is uneven, so the choice above
    // came from the fall-back; on an ordinary font set the system's answer is kept.
    void systemAnswerIsKeptOnlyWhenEven() {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (qEnvironmentVariable("ORVEL_FIXED_FONT_IS_PROPORTIONAL") == QLatin1String("1")) {
            QVERIFY2(!hasEvenAdvances(system), qPrintable(QFontInfo(system).family()));
            QVERIFY(QFontInfo(monospaceFont()).family() != QFontInfo(system).family());
        } else if (hasEvenAdvances(system)) {
            QCOMPARE(monospaceFont(), system);
        }
        QCOMPARE(monospaceFont().pointSizeF(), system.pointSizeF());
    }
};

ORVEL_QTEST_OBJECT(widgets_monospace, TestMonospace)

}  // namespace tst_monospace

#include "tst_monospace.moc"
