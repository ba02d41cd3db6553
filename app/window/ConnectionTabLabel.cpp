/*
 * Shows a connection's icon or a close button in one fixed slot, followed by the name shortened to
 * the room available. Hover and resize events all end in refresh(), which picks the slot's widget
 * and shortens the name again. Selection is fixed at construction, so a change of selection needs
 * a new label.
 */
#include "window/ConnectionTabLabel.h"

#include "library/records/Connection.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>

ConnectionTabLabel::ConnectionTabLabel(Connection* connection, bool selected, QWidget* parent)
    : QWidget(parent), connection_(connection), selected_(selected) {
    setObjectName(QStringLiteral("connectionTabLabel"));
    // The name is copied once, so a later rename is not picked up here; the tab bar builds new
    // labels when the names differ.
    name_ = connection ? connection->name() : QString();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto* box = new QWidget(this);
    // The icon and the close button share one box of fixed size, so swapping them on hover does
    // not move the name.
    box->setFixedSize(15, 15);
    box_ = new QStackedLayout(box);
    box_->setContentsMargins(0, 0, 0, 0);
    icon_ = new ConnectionIconView(connection, 15, box);
    close_ = new QToolButton(box);
    close_->setObjectName(QStringLiteral("closeTab"));
    close_->setAutoRaise(true);
    close_->setFixedSize(15, 15);
    close_->setIconSize(QSize(9, 9));
    close_->setIcon(SymbolCatalog::icon(QStringLiteral("xmark"), 9, UiStyle::secondary(palette())));
    close_->setToolTip(tr("Close tab"));
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    connect(close_, &QToolButton::clicked, this, &ConnectionTabLabel::closeRequested);
    box_->addWidget(icon_);
    box_->addWidget(close_);
    row->addWidget(box);

    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("tabName"));
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setFont(UiStyle::font(12.5, selected ? QFont::DemiBold : QFont::Normal));
    QPalette text = nameLabel_->palette();
    if (!selected) text.setColor(QPalette::WindowText, UiStyle::secondary(text));
    nameLabel_->setPalette(text);
    nameLabel_->setMinimumWidth(0);
    // The text's own width must not count in the layout: refresh() fits the text to the label, and
    // a label sized by its text would feed back into that.
    nameLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(nameLabel_, 1);
    refresh();
}

QString ConnectionTabLabel::displayedName() const { return nameLabel_->text(); }

void ConnectionTabLabel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void ConnectionTabLabel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ConnectionTabLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Qt has already run the layout for the new size by now, so refresh() reads the name label's
    // new width.
    refresh();
}

void ConnectionTabLabel::setHovering(bool on) {
    if (hovering_ == on) return;
    hovering_ = on;
    refresh();
}

void ConnectionTabLabel::refresh() {
    // A hidden close button takes no clicks: on an unselected tab it is inert until hovered.
    box_->setCurrentWidget(selected_ || hovering_ ? static_cast<QWidget*>(close_) : icon_);
    const int room = nameLabel_->width();
    // Shortening starts from the full name_, not from the text on display, so letters come back
    // when the tab widens. With no room the text is empty.
    nameLabel_->setText(room > 0 ? nameLabel_->fontMetrics().elidedText(name_, Qt::ElideMiddle, room) : QString());
}

#include "moc_ConnectionTabLabel.cpp"
