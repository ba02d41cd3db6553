/*
 * Draws the connection's icon and runs the picker that changes it. The open state lives in the
 * form: a click sets isShowingIconPicker, its relay runs syncPicker(), and that opens the popup.
 * Choices in the popup are written to the form, whose notify signals repaint the button. When the
 * popup hides for whatever reason, eventFilter() drops it and clears the flag, so form and screen
 * agree again.
 */
#include "connect/ui/ConnectionIconRow.h"
#include "connect/ui/ConnectionIconRowTesting.h"
#include "common/HomePaths.h"

#include "connect/forms/ConnectionForm.h"
#include "connect/ui/ConnectionFormBinding.h"
#include "library/records/ColorText.h"
#include "library/records/KindFacts.h"
#include "widgets/ui/pickers/IconPickerPopover.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPreviewSize = 28;
constexpr int kBadgeSize = 9;

// A null image covers both cases, no bytes and bytes that do not decode; the button then paints
// the glyph tile.
QImage decodedImage(const ConnectionForm& form) {
    const auto bytes = form.iconImageData();
    if (!bytes || bytes->isEmpty()) return QImage();
    return QImage::fromData(*bytes);
}

}  // namespace

// The kind is followed along with the icon values because an icon without its own symbol or colour
// takes them from the kind.
ConnectionIconButton::ConnectionIconButton(ConnectionForm* form, QWidget* parent)
    : QAbstractButton(parent), form_(form) {
    setObjectName(QStringLiteral("iconButton"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Choose icon and color"));
    setAccessibleName(QStringLiteral("Icon and color"));
    setFixedSize(sizeHint());
    for (const char* property : {"iconSymbol", "iconColorIndex", "iconUsesCustomColor", "iconCustomColor", "kind"})
        ConnectionFormBinding::follow(form, property, this, [this] { update(); });
    // Decoded once per change, not on every paint.
    ConnectionFormBinding::follow(form, "iconImageData", this, [this] {
        image_ = decodedImage(*form_);
        update();
    });
}

QSize ConnectionIconButton::sizeHint() const {
    // Room for the badge, which sits 3 past the preview's corner.
    return QSize(kPreviewSize + 3, kPreviewSize + 3);
}

bool ConnectionIconButton::showsImage() const { return !image_.isNull(); }

// An empty symbol in the form means the kind's own symbol, so such an icon changes with the kind.
QString ConnectionIconButton::shownSymbol() const {
    return form_->iconSymbol().isEmpty() ? symbolName(form_->kind()) : form_->iconSymbol();
}

void ConnectionIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF preview(0, 0, kPreviewSize, kPreviewSize);
    if (!image_.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(preview, 7, 7);
        // Saving and restoring confines the rounded clip to the picture. Left in force, it would
        // cut off the part of the badge that lies outside the preview.
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(preview, image_);
        painter.restore();
    } else {
        paintGlyphTile(&painter, preview, shownSymbol(), ConnectionIconRow::iconColor(*form_), TileGlyph::plain);
    }
    // The badge starts at 28 - 9 + 3 = 22 and ends at 31 on both axes, exactly at the edge of the
    // widget.
    const QRectF badge(kPreviewSize - kBadgeSize + 3, kPreviewSize - kBadgeSize + 3, kBadgeSize, kBadgeSize);
    // A filled circle holding a down chevron, drawn here: the symbol catalogue has no such glyph.
    painter.setPen(Qt::NoPen);
    painter.setBrush(UiStyle::secondary(palette()));
    painter.drawEllipse(badge);
    QPainterPath chevron;
    const QPointF c = badge.center();
    // For the 9 wide badge this is 1.98, so the chevron is about 4 wide and 2.2 high around the
    // centre.
    const qreal w = badge.width() * 0.22;
    chevron.moveTo(c.x() - w, c.y() - w * 0.5);
    chevron.lineTo(c.x(), c.y() + w * 0.6);
    chevron.lineTo(c.x() + w, c.y() - w * 0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Base), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}

namespace {
// Held in a function so that it is constructed at first use. While it is empty it tests as false,
// and chooseImage() opens the real dialog.
ConnectionIconRowTesting::ImageChooser& installedImageChooser() {
    static ConnectionIconRowTesting::ImageChooser chooser;
    return chooser;
}

// Runs the "Custom Image…" file chooser; returns the chosen path, empty when cancelled.
QString chooseImage(QWidget* owner) {
    if (const auto& installed = installedImageChooser()) return installed(owner);
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Custom Image"), dialogStartFolder(),
                                        IconPickerPopover::imageFilter());
}
}  // namespace

namespace ConnectionIconRowTesting {
void setImageChooser(ImageChooser chooser) { installedImageChooser() = std::move(chooser); }
}  // namespace ConnectionIconRowTesting

ConnectionIconRow::ConnectionIconRow(ConnectionForm* form, QWidget* parent) : QWidget(parent), form_(form) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    button_ = new ConnectionIconButton(form, this);
    name_ = new QLineEdit(this);
    name_->setAccessibleName(QStringLiteral("Name"));
    ConnectionFormBinding::bindText(name_, form, "name");
    line->addWidget(button_, 0, Qt::AlignVCenter);
    line->addWidget(name_, 1, Qt::AlignVCenter);
    ConnectionFormBinding::follow(form, "kind", name_,
                                  [this] { name_->setPlaceholderText(exampleName(form_->kind())); });
    connect(button_, &QAbstractButton::clicked, form, [form] { form->setIsShowingIconPicker(true); });
    // Comes last because follow runs syncPicker() at once, which needs form_ and button_. The row
    // is not visible yet, so a flag that is already set gets cleared here.
    ConnectionFormBinding::follow(form, "isShowingIconPicker", this, [this] { syncPicker(); });
}

QString ConnectionIconRow::exampleName(ConnectionKind kind) { return QString::fromUtf8(kindFacts(kind).exampleName); }

QColor ConnectionIconRow::iconColor(const ConnectionForm& form) {
    if (form.iconUsesCustomColor()) return form.iconCustomColor();
    return connectionPaletteColor(form.iconColorIndex()).value_or(kindColor(form.kind()));
}

// Brings the popup in line with the flag. It is also entered again from inside itself and from
// eventFilter() when they clear the flag; that pass finds the flag off and no picker, and returns.
void ConnectionIconRow::syncPicker() {
    if (!form_->isShowingIconPicker()) {
        if (picker_) picker_->hide();
        return;
    }
    if (picker_ || !isVisible()) {
        // Nothing to open on: the flag goes back so the next press opens it.
        if (!picker_) form_->setIsShowingIconPicker(false);
        return;
    }
    IconChoice choice;
    choice.symbol = form_->iconSymbol();
    choice.colorIndex = form_->iconColorIndex();
    choice.usesCustomColor = form_->iconUsesCustomColor();
    choice.customColor = form_->iconCustomColor();
    choice.imageData = form_->iconImageData();
    auto* picker = new IconPickerPopover(choice, true, symbolName(form_->kind()), kindColor(form_->kind()), true, this);
    picker->setObjectName(QStringLiteral("iconPicker"));
    picker_ = picker;
    ConnectionForm* form = form_;
    // The form is the receiver, so the lambda captures it and not the row. The five setters run
    // one after another, and the button may be asked to update for each.
    connect(picker, &IconPickerPopover::changed, form, [form](const IconChoice& c) {
        form->setIconSymbol(c.symbol);
        form->setIconColorIndex(c.colorIndex);
        form->setIconUsesCustomColor(c.usesCustomColor);
        form->setIconCustomColor(c.customColor);
        form->setIconImageData(c.imageData);
    });
    // The chooser runs here, from the row that outlives the popup, and the picture goes straight
    // to the form.
    picker->setRequestsImage(true);
    // The file dialog runs its own event loop, in which the row can be deleted. The guarded
    // pointer is therefore tested again after the dialog and before the form is reached. A file
    // that yields no image leaves the present picture as it is.
    connect(picker, &IconPickerPopover::imageRequested, this, [self = QPointer<ConnectionIconRow>(this)] {
        if (!self) return;
        const QString path = chooseImage(self->window());
        if (!self || path.isEmpty()) return;
        if (const std::optional<QByteArray> data = IconPickerPopover::imageFromFile(path))
            self->form_->setIconImageData(*data);
    });
    // Installed before show(), so that no hide of the popup goes unnoticed.
    picker->installEventFilter(this);
    picker->adjustSize();
    // The popup is placed in screen coordinates, its top left corner at the button's bottom left.
    picker->move(button_->mapToGlobal(QPoint(0, button_->height())));
    picker->show();
}

bool ConnectionIconRow::eventFilter(QObject* watched, QEvent* event) {
    // picker_ is cleared before the flag, so the syncPicker() pass set off by the flag has no
    // popup left to hide. deleteLater is needed because the popup is still in the middle of
    // delivering this event.
    if (watched == picker_.data() && event->type() == QEvent::Hide) {
        picker_->deleteLater();
        picker_ = nullptr;
        form_->setIsShowingIconPicker(false);
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_ConnectionIconRow.cpp"
