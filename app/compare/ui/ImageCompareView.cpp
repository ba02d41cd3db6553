/*
 * Shows two pictures side by side, or on one shared canvas as a swipe, an overlay or a difference.
 * The mode lives in the preferences: choose stores it and posts a notice, and readMode, connected
 * to the preference notices, checks the matching button and rebuilds the display when the mode to
 * show differs from the one built. The swipe position and the opacity are kept in
 * ImageCompareView, because the stack that draws them is thrown away on each rebuild. Panes and
 * stack both draw through paintPictureLayer.
 */
#include "compare/ui/ImageCompareView.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QColor borderColour(const QPalette& palette) { return UiStyle::withOpacity(UiStyle::secondary(palette), 0.3); }

// Neither rounds nor clamps: a 50 by 20 size within a 100 by 100 rectangle at the origin lands at
// (25, 40). Callers wanting whole pixels apply toRect to the result.
QRectF centred(const QSizeF& size, const QRectF& within) {
    return QRectF(within.x() + (within.width() - size.width()) / 2, within.y() + (within.height() - size.height()) / 2,
                  size.width(), size.height());
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // By default a QLabel guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(11));
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

QLabel* sideLetter(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(10.5, QFont::Bold));
    return label;
}

// The reader of the canvas displays: the stack framed to the canvas's fitted size, centred.
class StackFrame : public QWidget {
public:
    StackFrame(ImagePictureStack* stack, QSize canvas, QWidget* parent)
        : QWidget(parent), m_stack(stack), m_canvas(canvas) {
        // The frame becomes the stack's parent and so deletes it; the caller hands over a stack
        // without a parent. No layout is set, because resizeEvent places the stack by hand.
        stack->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QSizeF shown = ImageCompareModel::fittedSize(m_canvas.width(), m_canvas.height(), width(), height());
        // The stack covers the fitted canvas and no margin around it, so its own width can stand
        // for the canvas's width in the swipe arithmetic.
        m_stack->setGeometry(centred(shown, rect()).toRect());
    }

private:
    ImagePictureStack* m_stack;
    QSize m_canvas;
};

}  // namespace

// Draws a light ground with darker squares that show through transparent parts of a picture. The
// squares depend on the size alone and are then moved to the rectangle's corner, so the pattern
// starts there wherever the rectangle lies.
void paintCheckerboard(QPainter& painter, const QRectF& rect) {
    painter.save();
    // Intersecting keeps a clip the caller has already set. Replacing it would undo the swipe's
    // clip, and B's checkerboard would cover A on the left of the line.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    QPainterPath squares;
    // With winding fill, squares that overlap stay filled; the default odd-even rule would punch
    // holes where two meet.
    squares.setFillRule(Qt::WindingFill);
    for (const QRectF& square : ImageCompareModel::checkerboardSquares(rect.size()))
        squares.addRect(square.translated(rect.topLeft()));
    painter.fillPath(squares, QColor::fromRgbF(0.86f, 0.86f, 0.86f));
    painter.restore();
}

// Draws checkerboard, picture and border from bottom to top. A null picture leaves the
// checkerboard and the border. The picture is stretched to fill the rectangle, so its proportions
// are the caller's concern. Hints, pen and brush are restored at the end, as callers go on using
// the same painter.
void paintPictureLayer(QPainter& painter, const QRectF& rect, const QImage& picture, const QColor& border) {
    paintCheckerboard(painter, rect);
    painter.save();
    if (!picture.isNull()) {
        // Enlarged pixels stay sharp; reductions are smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              ImageCompareModel::smoothed(rect.width(), picture.width()));
        painter.drawImage(rect, picture);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 0.5));
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so a pen of 0.5 moved in by 0.25 covers 0 to 0.5 from each
    // edge and stays inside the rectangle.
    painter.drawRect(rect.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.restore();
}

ImageSideCaption::ImageSideCaption(const QString& label, const std::optional<ImageDiff::Decoded>& picture, qint64 bytes,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_chip = new QLabel(label, this);
    m_chip->setTextFormat(Qt::PlainText);
    m_chip->setFont(UiStyle::font(10.5, QFont::Bold));
    m_chip->setContentsMargins(5, 1, 5, 1);
    const QColor fill = UiStyle::withOpacity(UiStyle::accent(palette()), 0.18);
    // The colour channels go in as 0 to 255, the alpha as a fraction of 1.
    m_chip->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(%1, %2, %3, %4); border-radius: 4px; }")
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alphaF()));
    row->addWidget(m_chip);
    const QString text = ImageCompareModel::captionText(picture, bytes);
    // captionText supplies words for a side without a picture too; those are set in the secondary
    // colour.
    if (picture) {
        m_text = new QLabel(text, this);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setFont(UiStyle::font(11));
    } else {
        m_text = secondaryLabel(text, this);
    }
    row->addWidget(m_text);
}

// The pane paints the picture itself; m_area is a child that reserves the room below the caption
// and lends its geometry to pictureRect. Without a picture m_picture stays null, nothing is
// painted, and a symbol is placed in the area instead.
ImagePicturePane::ImagePicturePane(const QString& label, const std::optional<ImageDiff::Decoded>& picture, qint64 bytes,
                                   QWidget* parent)
    : QWidget(parent) {
    if (picture) m_picture = picture->image;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    m_caption = new ImageSideCaption(label, picture, bytes, this);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);
    m_area = new QWidget(this);
    m_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_area, 1);
    if (!picture) {
        auto* centre = new QVBoxLayout(m_area);
        m_symbol = new QLabel(m_area);
        m_symbol->setPixmap(
            SymbolCatalog::pixmap(QStringLiteral("photo"), 28, UiStyle::tertiary(palette()), devicePixelRatioF()));
        centre->addWidget(m_symbol, 0, Qt::AlignCenter);
    }
}

QRectF ImagePicturePane::pictureRect() const {
    if (m_picture.isNull()) return {};
    // m_area is a direct child, so its geometry is already in the coordinates that paintEvent
    // draws in.
    const QRectF area = m_area->geometry();
    return centred(ImageCompareModel::fittedSize(m_picture.width(), m_picture.height(), area.width(), area.height()),
                   area);
}

void ImagePicturePane::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter painter(this);
    paintPictureLayer(painter, pictureRect().toRect(), m_picture, borderColour(palette()));
}

ImagePictureStack::ImagePictureStack(ImageCompareMode mode, const ImageDiff::Result& comparison, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_comparison(comparison) {
    if (mode == ImageCompareMode::swipe) {
        // The cursor shows over the stack only, and goes with it.
        setCursor(Qt::SplitHCursor);
        setToolTip(QStringLiteral("Drag: A is left of the line, B is right of it"));
    }
}

// Sets the position without emitting swipeDragged, so the owner can restore a position without
// hearing it back. update() schedules a repaint, and several calls in a row can merge into one.
// The value is not clamped here.
void ImagePictureStack::setSwipe(qreal swipe) {
    m_swipe = swipe;
    update();
}

// Takes effect in overlay mode, the one branch of paintEvent that reads the opacity.
void ImagePictureStack::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

// A bar 2 wide centred on the split: at width 400 and swipe 0.5 it runs from 199 to 201. At 0 or 1
// half of it falls outside the widget.
QRectF ImagePictureStack::swipeLine() const { return QRectF(width() * m_swipe - 1, 0, 2, height()); }

void ImagePictureStack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = rect();
    const QColor border = borderColour(palette());
    switch (m_mode) {
    case ImageCompareMode::swipe: {
        // Both pictures are scaled to the whole frame, not to their halves, so the same point of
        // the canvas lies at the same place on either side of the line. At width 400 and swipe
        // 0.25 A is painted everywhere first, and B then covers the 300 pixels from 100 on.
        paintPictureLayer(painter, frame, m_comparison.left, border);
        painter.save();
        // B only right of the line.
        painter.setClipRect(QRectF(frame.width() * m_swipe, 0, frame.width() * (1 - m_swipe), frame.height()));
        paintPictureLayer(painter, frame, m_comparison.right, border);
        // The clip has to be lifted before the line is drawn, since half of the line lies to its
        // left.
        painter.restore();
        const QRectF line = swipeLine();
        // The shadow is 4 wide with an alpha of 42; the 2 wide line then covers its middle and
        // leaves one pixel of shadow at each side.
        painter.fillRect(line.adjusted(-1, 0, 1, 0), QColor(0, 0, 0, qRound(0.33 * 255 / 2)));
        painter.fillRect(line, UiStyle::accent(palette()));
        break;
    }
    case ImageCompareMode::overlay: {
        paintPictureLayer(painter, frame, m_comparison.left, border);
        // B's layer is composed first and then faded as one, so its own checkerboard does not
        // show through its opaque pixels.
        const qreal ratio = devicePixelRatioF();
        // Allocated in device pixels: a frame of 300 by 200 at ratio 2 needs 600 by 400. With the
        // ratio set on the image, its painter works in logical units and can use the same frame
        // rectangle.
        QImage layer((frame.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        // A newly created QImage has undefined contents, so it is cleared before anything is
        // painted on it.
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the layer is drawn, so that the image is
            // not read while it is still being painted on.
            QPainter layerPainter(&layer);
            paintPictureLayer(layerPainter, frame, m_comparison.right, border);
        }
        // The checkerboard makes the layer opaque throughout. At opacity 0.25 each point is a
        // quarter of B's layer and three quarters of A's, and where B is transparent A fades
        // towards the checkerboard.
        painter.setOpacity(m_opacity);
        painter.drawImage(frame.topLeft(), layer);
        break;
    }
    // buildDisplay makes two panes for sideBySide and no stack, so it is the difference mode that
    // uses this branch there.
    case ImageCompareMode::difference:
    case ImageCompareMode::sideBySide:
        paintPictureLayer(painter, frame, m_comparison.difference, border);
        break;
    }
}

void ImagePictureStack::mousePressEvent(QMouseEvent* event) {
    if (m_mode != ImageCompareMode::swipe) return QWidget::mousePressEvent(event);
    // The line jumps to the pointer at once, so a drag can start anywhere on the stack.
    dragTo(event->position().x());
}

void ImagePictureStack::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no button of its own, so the held buttons are tested instead.
    if (m_mode != ImageCompareMode::swipe || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    dragTo(event->position().x());
}

// The stack updates itself first and then reports the new fraction, which ImageCompareView stores
// for the next stack it builds.
void ImagePictureStack::dragTo(qreal x) {
    setSwipe(ImageCompareModel::swipeFraction(x, width()));
    Q_EMIT swipeDragged(m_swipe);
}

// A null suite selects the app group's defaults. The accessory, if there is one, becomes a child
// of the bar and is deleted with it. The first display is built by the call to readMode at the
// end.
ImageCompareView::ImageCompareView(ImageCompareSides sides, bool identical, QWidget* accessory, DefaultsSuite* suite,
                                   QWidget* parent)
    : QWidget(parent), m_sides(std::move(sides)), m_identical(identical), m_suite(suite ? *suite : appGroupDefaults()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);

    m_picker = new QWidget(bar);
    m_picker->setAccessibleName(QStringLiteral("Mode"));
    auto* segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(m_picker);
    group->setExclusive(true);
    for (ImageCompareMode mode : ImageCompareModel::modes()) {
        auto* button = new QToolButton(m_picker);
        button->setText(ImageCompareModel::label(mode));
        button->setCheckable(true);
        button->setAutoRaise(false);
        // The mode's number is both the button's id in the group and its index in m_modeButtons.
        // readMode looks up the stored mode there without a check, so that mode needs a button
        // made by this loop.
        group->addButton(button, int(mode));
        segments->addWidget(button);
        m_modeButtons[int(mode)] = button;
    }
    // idClicked comes from clicks and not from setChecked, so when readMode checks a button the
    // mode is not stored again.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { choose(ImageCompareMode(id)); });
    const bool comparable = m_sides.comparison.has_value();
    m_picker->setEnabled(comparable);
    m_picker->setToolTip(comparable ? QStringLiteral("How to show the two pictures")
                                    : QStringLiteral("Only one side has a picture"));
    row->addWidget(m_picker);

    m_opacityControls = new QWidget(bar);
    auto* opacityRow = new QHBoxLayout(m_opacityControls);
    opacityRow->setContentsMargins(0, 0, 0, 0);
    opacityRow->setSpacing(10);
    opacityRow->addWidget(sideLetter(QStringLiteral("A"), m_opacityControls));
    m_slider = new QSlider(Qt::Horizontal, m_opacityControls);
    m_slider->setRange(0, 100);
    // Set before the connection below, so this does not run the handler and leaves m_opacity as it
    // is.
    m_slider->setValue(50);
    m_slider->setTracking(true);
    m_slider->setFixedWidth(120);
    m_slider->setToolTip(QStringLiteral("How much of B shows over A"));
    m_slider->setAccessibleName(QStringLiteral("B opacity"));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // A slider value of 35 gives 0.35. The value is kept even when no stack exists, and the
        // next one starts with it. The stack and the footer are null in displays that lack them,
        // hence the checks.
        m_opacity = value / 100.0;
        if (m_stack) m_stack->setOpacity(m_opacity);
        if (m_footer && shownMode() == ImageCompareMode::overlay) m_footer->setText(overlayFooter());
    });
    opacityRow->addWidget(m_slider);
    opacityRow->addWidget(sideLetter(QStringLiteral("B"), m_opacityControls));
    row->addWidget(m_opacityControls);

    row->addSpacing(8);
    row->addStretch(1);
    m_summary = secondaryLabel(ImageCompareModel::summary(m_sides, m_identical), bar);
    row->addWidget(m_summary);
    if (accessory) {
        accessory->setParent(bar);
        row->addWidget(accessory);
    }
    column->addWidget(bar);

    auto* divider = new Divider(Qt::Horizontal, this);
    column->addWidget(divider);

    // Every open comparison follows the picker of any of them.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this, &ImageCompareView::readMode);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally, this,
            &ImageCompareView::readMode);
    // Comes last because it needs the mode buttons, the opacity controls and the column layout in
    // place.
    readMode();
}

// By the time this runs the clicked button is already checked, so a failed store calls readMode to
// move the check back to the stored mode. After a successful store nothing is updated here; the
// view relies on the hub's notice to reach readMode.
void ImageCompareView::choose(ImageCompareMode mode) {
    if (!ImageCompareModel::setStoredMode(m_suite, mode)) {
        readMode();
        return;
    }
    PreferencesHub::instance().postDidChange();
}

void ImageCompareView::readMode() {
    m_stored = ImageCompareModel::storedMode(m_suite);
    // The button follows the stored mode, whereas the opacity controls and the display follow
    // shownMode().
    m_modeButtons[int(m_stored)]->setChecked(true);
    m_opacityControls->setVisible(shownMode() == ImageCompareMode::overlay);
    // Notices about other preferences arrive here too; comparing with the built mode keeps them
    // from rebuilding the display.
    if (m_built != shownMode()) buildDisplay();
}

void ImageCompareView::buildDisplay() {
    const ImageCompareMode mode = shownMode();
    // These point into the old display and would dangle once it is deleted. The builder called
    // below sets those that the new display has, and the rest stay null.
    m_panes = {};
    m_stack = nullptr;
    m_footer = nullptr;
    m_footerCaptions = {};
    QWidget* next = mode == ImageCompareMode::sideBySide ? sideBySide() : canvasDisplay(mode);
    next->setAutoFillBackground(true);
    next->setBackgroundRole(QPalette::Window);
    next->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (m_display) {
        // The new display takes the old one's place in the layout before the old one is deleted
        // along with its children.
        layout()->replaceWidget(m_display, next);
        delete m_display;
    } else {
        static_cast<QVBoxLayout*>(layout())->addWidget(next, 1);
    }
    m_display = next;
    m_built = mode;
}

QWidget* ImageCompareView::sideBySide() {
    auto* display = new QWidget(this);
    auto* row = new QHBoxLayout(display);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Each pane fits its own decoded picture, so their scales may differ.
    m_panes[0] = new ImagePicturePane(QStringLiteral("A"), m_sides.left, m_sides.leftBytes, display);
    row->addWidget(m_panes[0], 1);
    auto* divider = new Divider(Qt::Vertical, display);
    row->addWidget(divider);
    m_panes[1] = new ImagePicturePane(QStringLiteral("B"), m_sides.right, m_sides.rightBytes, display);
    row->addWidget(m_panes[1], 1);
    return display;
}

// Needs m_sides.comparison to hold a value, as it is dereferenced without a check.
QWidget* ImageCompareView::canvasDisplay(ImageCompareMode mode) {
    const ImageDiff::Result& comparison = *m_sides.comparison;
    auto* display = new QWidget(this);
    auto* column = new QVBoxLayout(display);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    // Created without a parent because StackFrame adopts it below.
    m_stack = new ImagePictureStack(mode, comparison);
    // The position and opacity kept from earlier displays are handed to the new stack, so
    // switching modes back and forth does not lose them.
    m_stack->setSwipe(m_swipe);
    m_stack->setOpacity(m_opacity);
    connect(m_stack, &ImagePictureStack::swipeDragged, this, [this](qreal swipe) { m_swipe = swipe; });
    column->addWidget(new StackFrame(m_stack, QSize(comparison.canvasWidth, comparison.canvasHeight), display), 1);

    // In swipe mode the captions sit at the left and right ends, on the side where each picture
    // shows. The other modes get one centred line.
    if (mode == ImageCompareMode::swipe) {
        auto* footer = new QWidget(display);
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 0, 0, 0);
        m_footerCaptions[0] = new ImageSideCaption(QStringLiteral("A"), m_sides.left, m_sides.leftBytes, footer);
        row->addWidget(m_footerCaptions[0]);
        row->addStretch(1);
        m_footerCaptions[1] = new ImageSideCaption(QStringLiteral("B"), m_sides.right, m_sides.rightBytes, footer);
        row->addWidget(m_footerCaptions[1]);
        column->addWidget(footer);
    } else {
        m_footer = secondaryLabel(mode == ImageCompareMode::overlay
                                      ? overlayFooter()
                                      : QStringLiteral("Changed pixels in red, over a faded copy of A"),
                                  display);
        column->addWidget(m_footer, 0, Qt::AlignHCenter);
    }
    return display;
}

QString ImageCompareView::overlayFooter() const {
    // Truncated to a whole percent; the slider's steps are whole percents, so none reads one low.
    const int percent = int(std::floor(m_opacity * 100 + 1e-9));
    return QStringLiteral("B over A at ") + QString::number(percent) + QStringLiteral("%");
}

#include "moc_ImageCompareView.cpp"
