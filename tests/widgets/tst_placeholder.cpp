// The centred empty-state text of the data views, driven offscreen.

#include "widget_support.h"

#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QVBoxLayout>
#include "support/QtestEntry.h"

namespace tst_placeholder {

using namespace widgettest;

namespace {

// The box of pixels that something was painted on.
QRect paintedBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

class TestPlaceholder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // As the only content of a pane, the text fills the pane and is drawn in its middle,
    // whatever the pane's size.
    void centredInAnyPane() {
        for (const QSize size : {QSize(200, 120), QSize(900, 700), QSize(1600, 300)}) {
            QWidget pane;
            auto* layout = new QVBoxLayout(&pane);
            layout->setContentsMargins(0, 0, 0, 0);
            QLabel* text = centeredPlaceholderText(QStringLiteral("Run a query to see results"));
            layout->addWidget(text);
            pane.resize(size);
            pane.show();
            QCOMPARE(text->geometry(), QRect(QPoint(0, 0), size));
            const QRect box = paintedBox(rendered(pane));
            QVERIFY2(!box.isEmpty(), "nothing painted");
            QVERIFY2(qAbs(box.center().x() - size.width() / 2) <= 3, qPrintable(QString::number(box.center().x())));
            QVERIFY2(qAbs(box.center().y() - size.height() / 2) <= 3, qPrintable(QString::number(box.center().y())));
        }
    }

    // An empty text still takes all the space and paints nothing.
    void emptyTextFillsThePane() {
        QWidget pane;
        auto* layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* text = centeredPlaceholderText(QString());
        layout->addWidget(text);
        pane.resize(480, 320);
        pane.show();
        QCOMPARE(text->size(), QSize(480, 320));
        QVERIFY(paintedBox(rendered(pane)).isEmpty());
    }

    // Quiet 12-point text in the tertiary colour, shown as written (markup stays text) and
    // wrapped when the pane is narrow.
    void styleAndVerbatimText() {
        QLabel* text = centeredPlaceholderText(QStringLiteral("<b>No rows</b> & more"));
        QScopedPointer<QLabel> owner(text);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), QStringLiteral("<b>No rows</b> & more"));
        QCOMPARE(text->font().pointSizeF(), UiStyle::font(12).pointSizeF());
        QCOMPARE(text->palette().color(QPalette::WindowText), UiStyle::tertiary(text->palette()));
        QVERIFY(text->wordWrap());
        QCOMPARE(text->alignment(), Qt::AlignCenter);

        QWidget parent;
        QLabel* child = centeredPlaceholderText(QStringLiteral("x"), &parent);
        QCOMPARE(child->parent(), &parent);
    }
};

ORVEL_QTEST_ENTRY(widgets_placeholder) {
    TestPlaceholder test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_placeholder

#include "tst_placeholder.moc"
