// The style's overflow arrows, read when first drawn: a window with a menu bar comes up without
// Qt's image-format plugins, and the arrow then drawn is the base style's, in either direction.

#include "widget_support.h"

#include "widgets/ui/DeferredStyleIcons.h"

#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>

#include <memory>

#include "support/QtestEntry.h"

namespace tst_deferred_style_icons {

using namespace widgettest;

namespace {

// Looks for the plugins in the process's own memory map, which lists loaded libraries by path, so
// a plugin counts whoever loaded it. A map that can't be opened counts as plugins mapped: the
// callers require false, so they fail rather than pass without having looked.
bool imagePluginsMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return true;
    return maps.readAll().contains("/imageformats/");
}

// The name of the style under the application's (the proxy has none of its own).
QString baseStyleName() {
    QStyle* style = QApplication::style();
    // Takes off one proxy layer. The name then fits QStyleFactory::create(), which the tests use
    // to build a bare style to compare with.
    if (auto* proxy = qobject_cast<QProxyStyle*>(style)) style = proxy->baseStyle();
    return style->name();
}

// One size and one format for both sides, because images of different format never compare equal.
QImage drawn(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

class TestDeferredStyleIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aMenuBarComesUpWithoutTheImagePlugins() {
        // A precondition for the check after the window is shown: a plugin loaded earlier in the
        // process would still be mapped then, and the menu bar would seem to have brought it in.
        QVERIFY(!imagePluginsMapped());
        DeferredStyleIcons::install();
        QVERIFY(qobject_cast<DeferredStyleIcons*>(QApplication::style()));
        // Installing again keeps the one style.
        QStyle* installed = QApplication::style();
        DeferredStyleIcons::install();
        QCOMPARE(QApplication::style(), installed);

        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&File"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Has to stay ahead of the drawn() calls below: they read the arrow, and that reading may
        // load the plugins.
        QVERIFY(!imagePluginsMapped());

        // Qt's own object name for the overflow button. The menu bar makes the button at once, so
        // one short menu is enough and nothing has to overflow.
        auto* overflow = window.menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        QVERIFY(overflow);
        QVERIFY(!overflow->icon().isNull());
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(baseStyleName()));
        QVERIFY(plain);
        const QImage arrow = drawn(overflow->icon());
        QVERIFY(!arrow.isNull());
        QCOMPARE(arrow, drawn(plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
    }

    // Two arrows in two directions make four rows; the fifth asks for an icon that is no arrow and
    // must match the base style as well.
    void theArrowIsTheBaseStylesInEitherDirection_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("direction");
        for (const int which :
             {int(QStyle::SP_ToolBarHorizontalExtensionButton), int(QStyle::SP_ToolBarVerticalExtensionButton)})
            for (const int direction : {int(Qt::LeftToRight), int(Qt::RightToLeft)})
                QTest::addRow("%d-%d", which, direction) << which << direction;
        QTest::addRow("other icon") << int(QStyle::SP_DialogOkButton) << int(Qt::LeftToRight);
    }
    void theArrowIsTheBaseStylesInEitherDirection() {
        QFETCH(int, which);
        QFETCH(int, direction);
        const QString name = baseStyleName();
        // Two instances of the same base style: one under the deferring style, one bare as the
        // reference.
        DeferredStyleIcons style(QStyleFactory::create(name));
        const std::unique_ptr<QStyle> plain(QStyleFactory::create(name));
        QVERIFY(plain);
        QStyleOption option;
        option.direction = Qt::LayoutDirection(direction);
        const auto pixmap = QStyle::StandardPixmap(which);
        const QIcon deferred = style.standardIcon(pixmap, &option);
        QVERIFY(!deferred.isNull());
        const QImage expected = drawn(plain->standardIcon(pixmap, &option));
        QVERIFY(!expected.isNull());
        QCOMPARE(drawn(deferred), expected);
        // A copy reads its own.
        QCOMPARE(drawn(QIcon(deferred)), expected);
    }
};

ORVEL_QTEST_ENTRY(widgets_deferred_style_icons) {
    TestDeferredStyleIcons test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_deferred_style_icons

#include "tst_deferred_style_icons.moc"
