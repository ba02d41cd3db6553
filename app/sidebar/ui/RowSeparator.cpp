/*
 * Draws a one-pixel line over one edge of a view without using a layout: the line is a child
 * widget, and an event filter on the view sets its geometry again after a resize or layout
 * request.
 */
#include "sidebar/ui/RowSeparator.h"

#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QFrame>
#include <QWidget>

#include <algorithm>

namespace {

// Keeps the divider on its edge of the view whenever the view changes size.
class RowSeparatorFollower : public QObject {
public:
    // Parented to the line, so it goes when the line does, and Qt then drops the event filter by
    // itself.
    RowSeparatorFollower(QWidget* view, QWidget* line, Qt::Edge edge, int inset)
        : QObject(line), view_(view), line_(line), edge_(edge), inset_(inset) {
        view->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
        return false;
    }

private:
    void place() {
        // With a view 200 wide and an inset of 12, the line is 188 wide and starts at x 12, or at
        // 0 in a right-to-left layout; an inset wider than the view gives width 0.
        const int width = std::max(0, view_->width() - inset_);
        const int y = edge_ == Qt::BottomEdge ? view_->height() - 1 : 0;
        const bool rtl = view_->layoutDirection() == Qt::RightToLeft;
        line_->setGeometry(rtl ? 0 : inset_, y, width, 1);
        line_->raise();
    }

    QWidget* view_;
    QWidget* line_;
    Qt::Edge edge_;
    int inset_;
};

}  // namespace

QWidget* overlayRowSeparator(QWidget* view, Qt::Edge edge, int leadingInset) {
    auto* line = new QFrame(view);
    line->setObjectName(QStringLiteral("rowSeparator"));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, UiStyle::separator(view->palette()));
    line->setPalette(palette);
    // An edge other than the bottom counts as the top.
    new RowSeparatorFollower(view, line, edge == Qt::BottomEdge ? Qt::BottomEdge : Qt::TopEdge, leadingInset);
    line->show();
    return line;
}
