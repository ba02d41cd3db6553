/*
 * Gives an inspector a picture of the application's window and a text listing of its widgets. Both
 * start from the main window and fall back to another top-level one, but by different rules: the
 * capture takes the largest plain window, the listing the first visible one. Failures come back as
 * values, an error text from capture() and an empty optional from viewTree(). The code works on
 * live widgets, so it has to run on the GUI thread.
 */
#include "window/WindowInspection.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLocale>
#include <QPixmap>
#include <QWidget>

namespace {

// Visibility is not checked, so a hidden main window is still preferred to a visible other one.
bool isMainWindow(const QWidget* w) { return w->isWindow() && w->objectName() == QLatin1String("main"); }

// A window a person looks at: no popup, tool window or splash screen.
bool isPlainWindow(const QWidget* w) {
    if (!w->isWindow() || !w->isVisible()) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::Tool && type != Qt::SplashScreen && type != Qt::ToolTip;
}

// The main window, else the visible plain window with the largest area (the earlier on ties).
QWidget* captureWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (isMainWindow(w)) return w;
    QWidget* chosen = nullptr;
    // Starts below zero so that even a window with an area of 0 can be chosen.
    qint64 area = -1;
    for (QWidget* w : windows) {
        if (!isPlainWindow(w)) continue;
        // Widened before multiplying, so the product is not computed in int.
        const qint64 a = qint64(w->width()) * w->height();
        if (a > area) {
            chosen = w;
            area = a;
        }
    }
    return chosen;
}

// The main window, else the first visible window.
QWidget* treeWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (isMainWindow(w)) return w;
    for (QWidget* w : windows)
        if (w->isWindow() && w->isVisible()) return w;
    return nullptr;
}

// A window has its own opacity; a child widget has one only through an opacity effect. No value
// means there is none to report.
std::optional<double> opacityOf(const QWidget& w) {
    if (w.isWindow()) return w.windowOpacity();
    if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w.graphicsEffect())) return effect->opacity();
    return std::nullopt;
}

// Parents come before their children, each level one deeper. Children that are not widgets, such
// as layouts, are skipped, while dialogs parented to a widget are listed under it.
void dumpViewTree(const QWidget& widget, int depth, QStringList& lines) {
    lines.append(WindowInspection::viewLine(widget, depth));
    for (QObject* child : widget.children())
        if (auto* w = qobject_cast<QWidget*>(child)) dumpViewTree(*w, depth + 1, lines);
}

}  // namespace

QString WindowInspection::alphaText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers get a decimal part: 0 becomes "0.0", while 0.5 and exponent forms such as
    // "1e-05" stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

// A hidden QWidget at (10,20), 300 by 40, at depth 2 gives four spaces and then "QWidget (10,20)
// 300x40 HIDDEN". The alpha is added only below 1.
QString WindowInspection::viewLine(const QWidget& widget, int depth) {
    QString flags;
    if (widget.isHidden()) flags += QStringLiteral(" HIDDEN");
    if (const std::optional<double> alpha = opacityOf(widget); alpha && *alpha < 1.0)
        flags += QStringLiteral(" alpha=") + alphaText(*alpha);
    if (widget.autoFillBackground()) flags += QStringLiteral(" layerBG");
    const QRect g = widget.geometry();
    return QString::asprintf("%s%s (%.0f,%.0f) %.0fx%.0f%s", QString(depth * 2, QLatin1Char(' ')).toUtf8().constData(),
                             widget.metaObject()->className(), double(g.x()), double(g.y()), double(g.width()),
                             double(g.height()), flags.toUtf8().constData());
}

WindowInspector::Capture WindowInspection::capture() {
    QWidget* window = captureWindow();
    if (window == nullptr) return {std::nullopt, QStringLiteral("no app window to capture"), std::nullopt};
    // The title bar belongs to the window manager: the picture is the window's own area.
    const QImage image = window->grab().toImage();
    if (image.isNull()) return {std::nullopt, QStringLiteral("could not render the window"), std::nullopt};
    Capture c{image, {}, std::nullopt};
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog counts as the window's sheet only if it is window-modal and its parent lies in the
    // captured window. Otherwise the result holds the window's picture alone.
    if (modal != nullptr && modal != window && modal->windowModality() == Qt::WindowModal &&
        modal->parentWidget() != nullptr && modal->parentWidget()->window() == window) {
        const QImage sheet = modal->grab().toImage();
        if (!sheet.isNull()) c.sheet = sheet;
    }
    return c;
}

std::optional<WindowInspector::Tree> WindowInspection::viewTree() {
    QWidget* window = treeWindow();
    if (window == nullptr) return std::nullopt;
    Tree tree;
    // The size includes the window manager's frame, while the geometry in the lines leaves it out,
    // so the first line can show smaller numbers.
    const QRect frame = window->frameGeometry();
    tree.width = frame.width();
    tree.height = frame.height();
    dumpViewTree(*window, 0, tree.lines);
    return tree;
}

void WindowInspection::registerAtStartUp() { WindowInspector::registerInspector(std::make_shared<WindowInspection>()); }
