/*
 * Stacks a title, a form and a footer in a fixed-width frame and switches the form between a plain
 * and a scrolling place. updateContentArea measures the form, compares it with a limit taken from
 * the application's windows and moves it between the two parents. It runs directly from the
 * constructor and on show, and through scheduleUpdate after a layout request. scroll_ tells the
 * current state: null while plain, set while scrolling.
 */
#include "widgets/ui/EditorSheetChrome.h"

#include "common/threads/QueuedCall.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtMath>

// The inner width is the outer one less both margins of 20: 500 leaves 460. A null content or
// footer becomes an empty widget, so later code uses both pointers without a check.
EditorSheetChrome::EditorSheetChrome(const QString& title, const QString& confirmTitle, bool confirmDisabled,
                                     qreal width, qreal titleSpacing, QWidget* content, QWidget* footer,
                                     QWidget* parent)
    : QWidget(parent),
      title_(title),
      confirmTitle_(confirmTitle),
      confirmDisabled_(confirmDisabled),
      innerWidth_(qMax(0, qRound(width) - 40)),
      content_(content ? content : new QWidget),
      footer_(footer ? footer : new QWidget) {
    setFixedWidth(qMax(0, qRound(width)));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    titleLabel_ = new QLabel(title, this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(UiStyle::font(15, QFont::DemiBold));
    stack->addWidget(titleLabel_);
    stack->addSpacing(qRound(titleSpacing));

    area_ = new QVBoxLayout;
    area_->setContentsMargins(0, 0, 0, 0);
    area_->setSpacing(0);
    stack->addLayout(area_);
    content_->setParent(this);
    content_->setFixedWidth(innerWidth_);
    area_->addWidget(content_, 0, Qt::AlignLeft | Qt::AlignTop);

    footer_->setParent(this);
    footer_->setFixedWidth(innerWidth_);
    stack->addWidget(footer_, 0, Qt::AlignHCenter);

    content_->installEventFilter(this);
    updateContentArea();
}

// Windows are compared by frame area, so a low wide one can win over a tall narrow one. The limit
// then uses the height without the frame: 900 gives 750, while 300 would give 150 and is raised to
// 240.
qreal EditorSheetChrome::maximumContentHeight() {
    const QWidget* largest = nullptr;
    qint64 largestArea = -1;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window) continue;  // dialogs (sheets among them), tools, popups
        const Qt::WindowFlags flags = w->windowFlags();
        const bool titled = !flags.testFlag(Qt::FramelessWindowHint) &&
                            (!flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowTitleHint));
        if (!titled) continue;
        const QRect frame = w->frameGeometry();
        const qint64 area = qint64(frame.width()) * frame.height();
        if (area > largestArea) {
            largestArea = area;
            largest = w;
        }
    }
    if (!largest) return unlimitedContentHeight;
    return qMax<qreal>(largest->height() - 150, 240);
}

int EditorSheetChrome::measureContent() const {
    // Measured at the full inner width even while scrolling in a narrower space, so the scroll
    // bar's width cannot make the form swing between its two states.
    if (content_->hasHeightForWidth()) return content_->heightForWidth(innerWidth_);
    const QSize hint = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    return qMax(hint.height(), content_->minimumHeight());
}

void EditorSheetChrome::updateContentArea() {
    // Moving and resizing the content can lead back here; a nested call returns at once.
    if (updating_) return;
    updating_ = true;
    contentHeight_ = measureContent();
    const qreal maximum = maximumContentHeight();
    const bool scroll = contentHeight_ > maximum;
    if (scroll && !scroll_) {
        area_->removeWidget(content_);
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll_->setWidgetResizable(false);
        scroll_->setFixedWidth(innerWidth_);
        content_->setFixedWidth(innerWidth_ - scroll_->verticalScrollBar()->sizeHint().width());
        scroll_->setWidget(content_);
        scroll_->viewport()->installEventFilter(this);
        area_->addWidget(scroll_, 0, Qt::AlignHCenter);
    } else if (!scroll && scroll_) {
        // The scroll area owns its widget, so the content is taken out before the area is deleted;
        // otherwise it would be deleted too.
        scroll_->takeWidget();
        area_->removeWidget(scroll_);
        scroll_->deleteLater();
        scroll_->hide();
        scroll_ = nullptr;
        content_->setParent(this);
        content_->setFixedWidth(innerWidth_);
        area_->addWidget(content_, 0, Qt::AlignLeft | Qt::AlignTop);
        // Changing the parent hides a widget, so it must be shown again.
        content_->show();
    }
    if (scroll_) {
        scroll_->setFixedHeight(qRound(maximum));
        const int w = content_->width();
        // The area does not resize its widget, so the height is set by hand, at the width left
        // beside the scroll bar, where wrapped text may need more than contentHeight_.
        content_->resize(w, content_->hasHeightForWidth() ? content_->heightForWidth(w) : contentHeight_);
    }
    updating_ = false;
}

void EditorSheetChrome::scheduleUpdate() {
    if (updatePending_) return;
    updatePending_ = true;
    queueCall(this, [this] {
        // Cleared before the update, so a request made during it can queue another run.
        updatePending_ = false;
        updateContentArea();
    });
}

// The content's size changes reach its parent (this frame, or the scroll area's viewport) as a
// layout request; its own layout's changes reach the content itself.
bool EditorSheetChrome::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && (watched == content_ || (scroll_ && watched == scroll_->viewport())))
        scheduleUpdate();
    return QWidget::eventFilter(watched, event);
}

bool EditorSheetChrome::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) scheduleUpdate();
    return QWidget::event(event);
}

void EditorSheetChrome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The limit may have changed since the constructor ran, as windows open, close and resize.
    updateContentArea();
}

#include "moc_EditorSheetChrome.cpp"
