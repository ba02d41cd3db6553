/*
 * Builds a popup for choosing an icon's symbol, colour or picture, and reports each real change.
 * Every control copies choice_, edits the copy and hands it to apply(), which stores it, redraws
 * the selection through refresh() and emits changed. The custom colour comes from the shared
 * colour panel, which stays linked to this picker until it hides, is destroyed or another
 * presenter takes over. As an open popup receives the mouse events of the whole application, those
 * over the panel are passed on to it by hand. Pictures are read from a file, checked by decoding
 * and shrunk before they enter the choice.
 */
#include "widgets/ui/pickers/IconPickerPopover.h"

#include "library/records/ColorText.h"
#include "common/SafeFile.h"
#include "widgets/ui/pickers/ColorPanelBridge.h"
#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/FlowLayout.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/pickers/PaletteColorPicker.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QApplication>
#include <QBuffer>
#include <QColorDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One symbol of the picker: its glyph tile at 30 with 2 of padding, ringed while chosen.
class PickerSymbolTile : public QAbstractButton {
public:
    PickerSymbolTile(const QString& symbol, QWidget* parent = nullptr) : QAbstractButton(parent), symbol_(symbol) {
        setFixedSize(IconPickerPopover::tile, IconPickerPopover::tile);
        setAccessibleName(symbol);
        setFocusPolicy(Qt::TabFocus);
    }
    void setLook(const QColor& color, bool selected) {
        color_ = color;
        selected_ = selected;
        // Accessibility hears of the change only because the popover marks each tile right after
        // creating it.
        SelectedTrait::setAccessibleSelected(this, selected);
        QWidget::update();
    }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF square(0, 0, IconPickerPopover::tile, IconPickerPopover::tile);
        paintGlyphTile(&painter, square.adjusted(2, 2, -2, -2), symbol_, color_, TileGlyph::plain);
        if (!selected_) return;
        QPen ring(UiStyle::accent(palette()), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The 2-wide pen on a line inset by 1 fills exactly the padding left around the glyph
        // tile.
        painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 9, 9);
    }

private:
    QString symbol_;
    QColor color_;
    bool selected_ = false;
};

QLabel* pickerHeading(const QString& text, const QPalette& palette) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(10, QFont::DemiBold));
    // The colour is written into the style sheet as text, so a heading keeps it if the palette
    // changes later.
    label->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(palette).name(QColor::HexArgb)));
    return label;
}

QPushButton* linkButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setFont(UiStyle::font(12));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

IconPickerPopover::IconPickerPopover(const IconChoice& choice, bool offersImage, const QString& defaultSymbol,
                                     const QColor& automaticColor, bool allowsAutomatic, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      choice_(choice),
      offersImage_(offersImage),
      defaultSymbol_(defaultSymbol),
      automaticColor_(automaticColor),
      allowsAutomatic_(allowsAutomatic) {
    // A picture passed in where none is offered is dropped silently: choice_ then differs from the
    // caller's value, but changed is not emitted for it.
    if (!offersImage_) choice_.imageData.reset();
    // A one-pixel rim inside the 14 of padding, so the popup is exactly the grid width + 28.
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(0);
    // The popup follows the layout's size hint and cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);

    column->addWidget(pickerHeading(QStringLiteral("ICON"), palette()));
    column->addSpacing(6);

    grid_ = new QWidget;
    grid_->setFixedWidth(gridWidth);
    auto* cells = new QGridLayout(grid_);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(gap);
    cells->setVerticalSpacing(gap);
    // The default symbol comes first and is skipped in the list below, so it appears once. With
    // "globe" as default there are 18 tiles; with a symbol outside the list there are 19.
    tileSymbols_.append(defaultSymbol_);
    for (const QString& name : symbolNames())
        if (name != defaultSymbol_) tileSymbols_.append(name);
    // tiles_ and tileSymbols_ are filled in step and share their indexes; refresh() relies on that
    // and on index 0 being the default.
    for (qsizetype i = 0; i < tileSymbols_.size(); ++i) {
        auto* cell = new PickerSymbolTile(tileSymbols_.at(i));
        SelectedTrait::mark(cell);
        // The default tile stands for "no symbol of its own".
        const QString chosen = i == 0 ? QString() : tileSymbols_.at(i);
        connect(cell, &QAbstractButton::clicked, this, [this, chosen] { chooseSymbol(chosen); });
        cells->addWidget(cell, int(i / columns), int(i % columns), Qt::AlignCenter);
        tiles_.append(cell);
    }
    for (int c = 0; c < columns; ++c) cells->setColumnMinimumWidth(c, tile);
    column->addWidget(grid_, 0, Qt::AlignLeft);

    column->addSpacing(12);
    column->addWidget(pickerHeading(QStringLiteral("COLOR"), palette()));
    column->addSpacing(6);

    colorRow_ = new QWidget;
    colorRow_->setFixedWidth(gridWidth);
    auto* flow = new FlowLayout(8, colorRow_);
    flow->setContentsMargins(0, 0, 0, 0);
    // Without the automatic choice automatic_ is not created, so its users have to test it first.
    if (allowsAutomatic_) {
        automatic_ = new ColorSwatch(automaticColor_, QStringLiteral("Automatic"));
        connect(automatic_, &QAbstractButton::clicked, this, &IconPickerPopover::chooseAutomatic);
        flow->addWidget(automatic_);
    }
    const QList<QColor>& palette = sharedPalette();
    const QStringList& names = PaletteColorPicker::colorNames();
    // Stops at the shorter list, so each swatch has both a colour and a name. The index i is also
    // what choosePalette() stores as colorIndex, so swatches must stay in palette order.
    for (int i = 0; i < palette.size() && i < names.size(); ++i) {
        auto* swatch = new ColorSwatch(palette.at(i), names.at(i));
        connect(swatch, &QAbstractButton::clicked, this, [this, i] { choosePalette(i); });
        flow->addWidget(swatch);
        swatches_.append(swatch);
    }
    custom_ = ColorSwatch::custom(QStringLiteral("Custom color"));
    custom_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Choose a custom colour")));
    connect(custom_, &QAbstractButton::clicked, this, &IconPickerPopover::chooseCustomColor);
    flow->addWidget(custom_);
    // The flow layout wraps, so its height depends on the width. This has to follow the last
    // addWidget(), or a wrapped line would be left out of the height.
    colorRow_->setFixedHeight(flow->heightForWidth(gridWidth));
    column->addWidget(colorRow_, 0, Qt::AlignLeft);

    column->addSpacing(10);
    auto* divider = new Divider();
    divider->setFixedWidth(gridWidth);
    column->addWidget(divider);
    column->addSpacing(10);

    auto* bottom = new QWidget;
    bottom->setFixedWidth(gridWidth);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    if (offersImage_) {
        image_ = linkButton(QStringLiteral("Custom Image\u2026"));
        connect(image_, &QPushButton::clicked, this, &IconPickerPopover::chooseImage);
        bottomRow->addWidget(image_);
    }
    bottomRow->addStretch(1);
    reset_ = linkButton(QStringLiteral("Reset"));
    // The local list named palette hides the widget's method of that name, hence this->.
    reset_->setStyleSheet(QStringLiteral("color: %1").arg(UiStyle::secondary(this->palette()).name(QColor::HexArgb)));
    connect(reset_, &QPushButton::clicked, this, &IconPickerPopover::reset);
    bottomRow->addWidget(reset_);
    column->addWidget(bottom, 0, Qt::AlignHCenter);

    // Sets the initial rings and the state of Reset directly, without apply(), so opening the
    // picker reports no change.
    refresh();
}

// The base class destructors can no longer reach this class's hideEvent(), so a picker destroyed
// while visible has to let go of the panel here.
IconPickerPopover::~IconPickerPopover() { ColorPanelBridge::shared().detachIfPresentedBy(this); }

const QStringList& IconPickerPopover::symbolNames() {
    static const QStringList names = {QStringLiteral("cylinder.split.1x2.fill"),
                                      QStringLiteral("terminal.fill"),
                                      QStringLiteral("folder.fill"),
                                      QStringLiteral("externaldrive.badge.wifi"),
                                      QStringLiteral("archivebox.fill"),
                                      QStringLiteral("globe"),
                                      QStringLiteral("server.rack"),
                                      QStringLiteral("shippingbox.fill"),
                                      QStringLiteral("cloud.fill"),
                                      QStringLiteral("lock.fill"),
                                      QStringLiteral("bolt.fill"),
                                      QStringLiteral("star.fill"),
                                      QStringLiteral("doc.text.fill"),
                                      QStringLiteral("photo.fill"),
                                      QStringLiteral("cart.fill"),
                                      QStringLiteral("creditcard.fill"),
                                      QStringLiteral("envelope.fill"),
                                      QStringLiteral("gearshape.fill")};
    return names;
}

// The custom colour wins over any index, which is kept beside it in the choice.
QColor IconPickerPopover::displayColor() const {
    if (choice_.usesCustomColor) return choice_.customColor;
    // A stored index may be anything (synced from elsewhere): shown as the sidebar draws it, a
    // workspace's wrapped into the palette, a connection's outside it as automatic.
    if (!allowsAutomatic_) return workspacePaletteColor(choice_.colorIndex);
    return connectionPaletteColor(choice_.colorIndex).value_or(automaticColor_);
}

// Mirrors what reset() writes, so Reset is disabled once it has run. customColor is left out
// because reset() keeps it. The two must change together.
bool IconPickerPopover::isAtDefaults() const {
    return choice_.symbol.isEmpty() && !choice_.usesCustomColor && !hasCustomImage() &&
           choice_.colorIndex == (allowsAutomatic_ ? -1 : 0);
}

QStringList IconPickerPopover::tileSymbols() const { return tileSymbols_; }

QList<bool> IconPickerPopover::selectedTiles() const {
    QList<bool> out;
    for (QAbstractButton* cell : tiles_) out.append(static_cast<PickerSymbolTile*>(cell)->isSelected());
    return out;
}

// The one way by which a control alters the choice. An equal value stops here, so clicking the
// chosen swatch again emits nothing. choice_ and the widgets are updated before the signal, so a
// slot that looks at the picker finds the new state.
void IconPickerPopover::apply(const IconChoice& next) {
    if (next == choice_) return;
    choice_ = next;
    refresh();
    Q_EMIT changed(choice_);
}

void IconPickerPopover::refresh() {
    const QColor color = displayColor();
    const bool picture = hasCustomImage();
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        // Tile 0 is ringed for an empty symbol and for the default's own name: with "globe" as
        // default, both "" and "globe" select it. A picture clears every ring, and so does a
        // symbol that no tile shows.
        const bool selected = i == 0 ? (choice_.symbol.isEmpty() || choice_.symbol == defaultSymbol_) && !picture
                                     : choice_.symbol == tileSymbols_.at(i) && !picture;
        static_cast<PickerSymbolTile*>(tiles_.at(i))->setLook(color, selected);
    }
    // Any negative index counts as automatic here. An index past the last swatch rings nothing,
    // though displayColor() still finds a colour for the tiles.
    if (automatic_) automatic_->setSelected(choice_.colorIndex < 0 && !choice_.usesCustomColor);
    for (qsizetype i = 0; i < swatches_.size(); ++i)
        swatches_.at(i)->setSelected(!choice_.usesCustomColor && choice_.colorIndex == i);
    custom_->setSelected(choice_.usesCustomColor);
    reset_->setEnabled(!isAtDefaults());
}

void IconPickerPopover::chooseSymbol(const QString& symbol) {
    IconChoice next = choice_;
    next.symbol = symbol;
    // Any symbol replaces a picture.
    next.imageData.reset();
    apply(next);
}

void IconPickerPopover::chooseAutomatic() {
    IconChoice next = choice_;
    // customColor stays in the choice, so the custom swatch can return to it.
    next.colorIndex = -1;
    next.usesCustomColor = false;
    apply(next);
}

void IconPickerPopover::choosePalette(int index) {
    IconChoice next = choice_;
    next.colorIndex = index;
    // The custom colour is kept, so the custom swatch brings it back.
    next.usesCustomColor = false;
    apply(next);
}

void IconPickerPopover::chooseCustomColor() {
    IconChoice next = choice_;
    next.usesCustomColor = true;
    // Applied before the panel opens, so the custom swatch is ringed and the change reported even
    // if the user never touches the panel. When the custom colour is already in use this does
    // nothing, but the panel is still presented again.
    apply(next);
    presentedPanel_ = true;
    ColorPanelBridge::shared().present(choice_.customColor, this, [this](const QColor& color) {
        // Starts from the choice as it is at this moment, not as it was on the click, so a symbol
        // picked while the panel is open survives the next colour change.
        IconChoice picked = choice_;
        picked.customColor = color;
        // Needed on every change: a palette swatch or Reset may have cleared it while the panel
        // stayed connected, and moving the panel's colour then makes the custom colour active
        // again.
        picked.usesCustomColor = true;
        apply(picked);
    });
}

void IconPickerPopover::reset() {
    IconChoice next = choice_;
    next.symbol.clear();
    next.colorIndex = allowsAutomatic_ ? -1 : 0;
    next.usesCustomColor = false;
    next.imageData.reset();
    apply(next);
}

void IconPickerPopover::hideEvent(QHideEvent* event) {
    // The colour panel stays on screen but reaches this picker no more.
    ColorPanelBridge::shared().detachIfPresentedBy(this);
    presentedPanel_ = false;
    // Ends a drag that was being forwarded, so no later move or release goes to the panel.
    panelTarget_ = nullptr;
    QFrame::hideEvent(event);
}

// Returns the panel's widget under a global point, or null when the event belongs to the picker.
// The flags are tested before panel() is called, because that call would create the dialog. Where
// the two windows overlap, the picker wins.
QWidget* IconPickerPopover::panelWidgetAt(const QPoint& globalPos) const {
    if (!presentedPanel_ || !ColorPanelBridge::shared().isTargeted()) return nullptr;
    if (rect().contains(mapFromGlobal(globalPos))) return nullptr;
    QWidget* panel = ColorPanelBridge::shared().panel();
    if (!panel->isVisible() || !panel->frameGeometry().contains(globalPos)) return nullptr;
    QWidget* child = panel->childAt(panel->mapFromGlobal(globalPos));
    // Bare areas of the panel and its window frame have no child, so the panel itself gets the
    // event.
    return child ? child : panel;
}

// An event's local position is relative to its receiver, so a copy is made for the target. A
// global point of (500, 300) over a widget whose corner is at (480, 290) becomes (20, 10).
// sendEvent() delivers before it returns, so the copy can live on the stack.
void IconPickerPopover::forward(QMouseEvent* event, QWidget* target) {
    const QPointF global = event->globalPosition();
    QMouseEvent copy(event->type(), target->mapFromGlobal(global), global, event->button(), event->buttons(),
                     event->modifiers());
    QApplication::sendEvent(target, &copy);
}

void IconPickerPopover::mousePressEvent(QMouseEvent* event) {
    if (QWidget* target = panelWidgetAt(event->globalPosition().toPoint())) {
        // Remembered so that the following moves and the release reach the same widget, even after
        // the pointer has left it, as when dragging across a colour field.
        panelTarget_ = target;
        forward(event, target);
        // The base handler must not see this press: for a popup, a press outside its rectangle
        // closes it.
        return;
    }
    QFrame::mousePressEvent(event);
}

void IconPickerPopover::mouseMoveEvent(QMouseEvent* event) {
    if (panelTarget_) {
        forward(event, panelTarget_);
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void IconPickerPopover::mouseReleaseEvent(QMouseEvent* event) {
    if (QPointer<QWidget> target = panelTarget_) {
        // Cleared before the release is delivered, so the drag is over whatever the receiver does.
        // The local QPointer carries the target across. The first button released ends the
        // forwarding, even if another is still down.
        panelTarget_ = nullptr;
        forward(event, target);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

QString IconPickerPopover::imageFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void IconPickerPopover::chooseImage() {
    if (!offersImage_) return;
    // Hiding and the file dialog both let other code run, which may destroy this picker. No member
    // may be used after either one until self has been checked.
    QPointer<IconPickerPopover> self(this);
    if (requestsImage_) {
        hide();
        if (self) Q_EMIT imageRequested();
        return;
    }
    const QString path =
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Custom Image"), QString(), imageFilter());
    if (!self || path.isEmpty()) return;
    takeImageFile(path);
}

std::optional<QByteArray> IconPickerPopover::imageFromFile(const QString& path) {
    // Only a regular file, and nothing over the limit is read.
    const SafeFile::Read read = SafeFile::read(path, maxImageFileBytes, SafeFile::Links::follow);
    if (!read.ok()) return std::nullopt;
    return storedImage(read.bytes);
}

// False means that no image is offered or the file gave none, and the choice is then unchanged.
// True can also come with no changed signal, when the same picture was already set.
bool IconPickerPopover::takeImageFile(const QString& path) {
    if (!offersImage_) return false;
    const std::optional<QByteArray> stored = imageFromFile(path);
    if (!stored) return false;
    IconChoice next = choice_;
    // The symbol is kept next to the picture, but refresh() rings no tile until a symbol is
    // chosen, which removes the picture.
    next.imageData = *stored;
    apply(next);
    return true;
}

// Gives the bytes to keep for a picture, or nothing when they do not decode. A picture within all
// the limits is kept byte for byte in its own format; a larger one is reduced and written anew as
// PNG.
std::optional<QByteArray> IconPickerPopover::storedImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, which the rewritten PNG would otherwise lose. It
    // happens after scaling, but the target box is square, so a picture turned by 90 degrees still
    // fits.
    reader.setAutoTransform(true);
    // Asked before decoding. Some formats cannot tell their size in advance; it is then invalid,
    // and only the byte count can make the picture large.
    const QSize size = reader.size();
    const bool large =
        bytes.size() > maxStoredImageBytes || size.width() > maxStoredImageSide || size.height() > maxStoredImageSide;
    // The aspect ratio is kept: 4000 by 3000 comes out storedImageSide wide and three quarters of
    // that high.
    if (large && size.isValid()) {
        // Decoded straight to the small size, so a huge picture never lands in memory whole.
        reader.setScaledSize(size.scaled(storedImageSide, storedImageSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Comes after the decode on purpose, so that small data which is not a picture is refused as
    // well.
    if (!large) return bytes;
    // Catches large pictures whose size was unknown beforehand and which were therefore decoded at
    // full size.
    if (image.width() > storedImageSide || image.height() > storedImageSide)
        image = image.scaled(storedImageSide, storedImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG")) return std::nullopt;
    return png;
}

#include "moc_IconPickerPopover.cpp"
