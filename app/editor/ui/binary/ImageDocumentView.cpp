/*
 * Decodes an image in the background and shows a busy bar until the result arrives, then replaces
 * the bar with either the picture and its toolbar or a failure message. The buttons change two
 * fields, the fit flag and the zoom, and applyZoom carries them to the canvas, the buttons and the
 * percentage. The fields may be set before a picture exists: they are kept and take effect once it
 * is built.
 */
#include "editor/ui/binary/ImageDocumentView.h"

#include "common/text/ByteCount.h"
#include "editor/EditorPalette.h"
#include "editor/ImageDecoding.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/binary/TransparencyCheckerboard.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Used both for the frame and for the canvas's minimum size, which have to agree for an unscaled
// picture to keep its margin when scrolled.
constexpr int pictureMargin = 20;

// The picture over its checkerboard: aspect-fit in fit mode, else at its natural size (one image
// pixel per logical pixel) scaled by the zoom about its centre, as a drawing transform only.
class ImageCanvas : public QWidget {
public:
    ImageCanvas(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {}

    // At natural size the minimum includes the margins, so a 300 by 200 picture asks for 340 by
    // 240 and a smaller viewport scrolls. In fit mode the minimum drops to zero, which lets the
    // resizable scroll area shrink the canvas to the viewport.
    void setMode(bool fits, qreal zoom) {
        m_fits = fits;
        m_zoom = zoom;
        const QSize natural = m_image.size() + QSize(2 * pictureMargin, 2 * pictureMargin);
        setMinimumSize(fits ? QSize(0, 0) : natural);
        update();
    }

    // Where the picture's layout frame lies (unscaled).
    QRectF imageFrame() const {
        const QRectF area = QRectF(rect()).adjusted(pictureMargin, pictureMargin, -pictureMargin, -pictureMargin);
        QSizeF size = m_image.size();
        // A canvas smaller than its two margins gives a negative area; raising it to zero yields
        // an empty frame, which paintEvent skips. Otherwise, a 400 by 200 picture on a 240 by 240
        // canvas has 200 by 200 to fill, becomes 200 by 100 and starts at (20, 70). Small pictures
        // are enlarged in the same way.
        if (m_fits) size.scale(area.size().expandedTo(QSizeF(0, 0)), Qt::KeepAspectRatio);
        QRectF frame(QPointF(0, 0), size);
        frame.moveCenter(area.center());
        return frame;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QRectF frame = imageFrame();
        if (frame.isEmpty()) return;
        // Painted before the picture, so that it shows through transparent pixels.
        TransparencyCheckerboard::paint(&painter, frame, 8, event->rect());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_fits) {
            // Moving the origin to the centre, scaling and moving back keeps the centre fixed: at
            // zoom 2, a point 10 to the right of it lands 20 to the right.
            painter.translate(frame.center());
            painter.scale(m_zoom, m_zoom);
            painter.translate(-frame.center());
        }
        painter.drawImage(frame, m_image);
    }

private:
    QImage m_image;
    bool m_fits = true;
    qreal m_zoom = 1;
};

// One line cut at its beginning, so the end of a long location stays visible.
class HeadElidedLabel : public QLabel {
public:
    // The full text is kept apart because the label's own text is overwritten with the cut one;
    // the tooltip still gives the whole location.
    HeadElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setToolTip(UiStyle::plainToolTip(text));
        QLabel::setText(text);
    }
    // Three ellipses wide, so a long location can be squeezed instead of forcing the toolbar, and
    // with it the window, to stay wide.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QChar(0x2026)) * 3, QLabel::minimumSizeHint().height()};
    }
    // Measured from the full text. Measured from the cut text, a label once narrowed would not ask
    // for its width back.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
    }

protected:
    // Cuts from the full text on each resize, so widening the label brings hidden characters back.
    // The width hints do not depend on the shown text, so replacing it here does not change the
    // width asked of the layout.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, contentsRect().width()));
    }

private:
    QString m_full;
};

QToolButton* toolbarButton(const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

// A negative size is shown as zero bytes.
QString fileSize(qint64 byteSize) { return formatByteCount(std::max<qint64>(byteSize, 0)); }

}  // namespace

ImageDocumentView::ImageDocumentView(QByteArray data, ImageFormat format, const QString& filename, qint64 byteSize,
                                     const QString& location, QWidget* parent)
    : QWidget(parent),
      m_data(std::move(data)),
      m_format(format),
      m_filename(filename),
      m_byteSize(byteSize),
      m_location(location) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // busy, no amount
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    m_busy = busy;
    column->addWidget(busy, 1, Qt::AlignCenter);

    // Decoded once per buffer, off the GUI thread: the bytes may be hostile.
    connect(&m_watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, &ImageDocumentView::decodeFinished);
    // The signal is connected before the future is set, so a decode that ends at once is still
    // noticed.
    m_watcher.setFuture(ImageDecoding::decodeInBackground(m_data, m_format));
}

ImageDocumentView::~ImageDocumentView() {
    // A decode still running finishes on its worker; its result is dropped.
    m_watcher.disconnect(this);
}

// Runs when the watcher reports the end of the decode. The content is built before decoded() is
// emitted, so a listener can already read the labels or the failure view.
void ImageDocumentView::decodeFinished() {
    m_decoding = false;
    // A future can finish without holding a result, and asking it for one would then be invalid;
    // that case is treated as a failed decode.
    m_image = m_watcher.future().resultCount() > 0 ? m_watcher.result() : std::nullopt;
    // Deleting the bar also takes it out of the layout, which leaves the column to the content
    // added next.
    delete m_busy;
    m_busy = nullptr;
    if (m_image)
        buildPicture();
    else
        buildFailure();
    Q_EMIT decoded();
}

// Creates no canvas or toolbar, so after a failure applyZoom does nothing and the text accessors
// return empty strings.
void ImageDocumentView::buildFailure() {
    const QString title = QStringLiteral("\u201C") + m_filename + QStringLiteral("\u201D couldn\u2019t be displayed");
    const QString message =
        QStringLiteral("It starts like a ") + m_format.rawValue() +
        QStringLiteral(" file but the image data wouldn\u2019t decode. It may have been truncated in "
                       "transfer, or use a variant this computer has no decoder for.") +
        QStringLiteral("\n\nIt is ") + fileSize(m_byteSize) + u'.';
    m_failure = new EditorMessageView(QStringLiteral("photo.badge.exclamationmark"), title, message, UiStyle::orange(),
                                      nullptr, this);
    layout()->addWidget(m_failure);
}

// Needs m_image to hold a picture. The cast relies on the constructor having installed a
// QVBoxLayout.
void ImageDocumentView::buildPicture() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignCenter);
    QPalette scrollPalette = m_scroll->palette();
    scrollPalette.setColor(QPalette::Window, EditorPalette::color(EditorPalette::Colour::imageBackground,
                                                                  EditorPalette::currentAppearance()));
    m_scroll->setPalette(scrollPalette);
    // The area around the picture is drawn by the viewport, not by the canvas's own painting, so
    // the viewport must fill itself with the Window colour set above.
    m_scroll->viewport()->setAutoFillBackground(true);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    m_canvas = new ImageCanvas(*m_image, m_scroll);
    m_scroll->setWidget(m_canvas);
    column->addWidget(m_scroll, 1);

    auto* line = new Divider(Qt::Horizontal, this, Divider::Box::thin);
    column->addWidget(line);

    m_toolbar = new QWidget(this);
    m_toolbar->setFont(UiStyle::font(11));
    QPalette toolbarPalette = m_toolbar->palette();
    const QColor secondary = UiStyle::secondary(toolbarPalette);
    // Labels draw with WindowText and tool buttons with ButtonText, so both roles are set; the
    // children inherit them from the toolbar.
    toolbarPalette.setColor(QPalette::WindowText, secondary);
    toolbarPalette.setColor(QPalette::ButtonText, secondary);
    m_toolbar->setPalette(toolbarPalette);
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(12);
    const auto plain = [this](const QString& text) {
        QLabel* label = UiStyle::plainLabel(text);
        label->setParent(m_toolbar);
        return label;
    };
    m_formatLabel = plain(m_format.rawValue());
    m_pixelSizeLabel =
        plain(QString::number(m_image->width()) + QStringLiteral(" \u00D7 ") + QString::number(m_image->height()));
    m_fileSizeLabel = plain(fileSize(m_byteSize));
    row->addWidget(m_formatLabel);
    row->addWidget(m_pixelSizeLabel);
    row->addWidget(m_fileSizeLabel);
    row->addStretch(1);

    auto* actualSize = toolbarButton(QStringLiteral("Actual Size"), m_toolbar);
    auto* zoomOut = toolbarButton(QStringLiteral("Zoom Out"), m_toolbar);
    m_zoomLabel = plain(QString());
    // A fixed width keeps the neighbouring buttons in place when the text changes, say from 50% to
    // 100%.
    m_zoomLabel->setFixedWidth(46);
    m_zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = m_zoomLabel->font();
    digits.setStyleHint(QFont::Monospace);
    m_zoomLabel->setFont(digits);
    auto* zoomIn = toolbarButton(QStringLiteral("Zoom In"), m_toolbar);
    auto* fit = toolbarButton(QStringLiteral("Fit"), m_toolbar);
    m_actualSize = actualSize;
    m_zoomOut = zoomOut;
    m_zoomIn = zoomIn;
    m_fit = fit;
    connect(actualSize, &QToolButton::clicked, this, &ImageDocumentView::showActualSize);
    connect(zoomOut, &QToolButton::clicked, this, &ImageDocumentView::zoomOut);
    connect(zoomIn, &QToolButton::clicked, this, &ImageDocumentView::zoomIn);
    connect(fit, &QToolButton::clicked, this, &ImageDocumentView::fitToWindow);
    for (QWidget* w : {static_cast<QWidget*>(actualSize), static_cast<QWidget*>(zoomOut),
                       static_cast<QWidget*>(m_zoomLabel), static_cast<QWidget*>(zoomIn), static_cast<QWidget*>(fit)})
        row->addWidget(w);
    m_locationLabel = new HeadElidedLabel(m_location, m_toolbar);
    m_locationLabel->setContentsMargins(4, 0, 0, 0);
    row->addWidget(m_locationLabel);
    column->addWidget(m_toolbar);
    // Brings the new widgets in line with the fields, since a show event during decoding could
    // only set those.
    applyZoom();
}

// The one place where the zoom fields reach the widgets; methods that change the fields call it
// afterwards. Without a canvas it returns early, because the toolbar widgets are still null then
// too.
void ImageDocumentView::applyZoom() {
    if (!m_canvas) return;
    static_cast<ImageCanvas*>(m_canvas)->setMode(m_fitsWindow, m_zoom);
    // Actual Size is offered in fit mode, and the zoom controls and Fit outside it, so the two
    // sets are not on screen together.
    m_actualSize->setVisible(m_fitsWindow);
    for (QWidget* w : {static_cast<QWidget*>(m_zoomOut), static_cast<QWidget*>(m_zoomLabel),
                       static_cast<QWidget*>(m_zoomIn), static_cast<QWidget*>(m_fit)})
        w->setVisible(!m_fitsWindow);
    m_zoomOut->setEnabled(m_zoom > minimumZoom);
    m_zoomIn->setEnabled(m_zoom < maximumZoom);
    // The percentage is cut, not rounded: a zoom of 0.125 would read 12%.
    m_zoomLabel->setText(QString::number(int(m_zoom * 100)) + u'%');
}

void ImageDocumentView::showActualSize() {
    m_fitsWindow = false;
    m_zoom = 1;
    applyZoom();
}

// The canvas ignores the zoom while fitting; resetting it keeps an earlier zoom from lingering in
// the fields.
void ImageDocumentView::fitToWindow() {
    m_fitsWindow = true;
    m_zoom = 1;
    applyZoom();
}

// Doubles from the current value, 1 to 2 to 4, and stops at the maximum, where applyZoom disables
// the button.
void ImageDocumentView::zoomIn() {
    m_zoom = std::min(m_zoom * 2, maximumZoom);
    applyZoom();
}

void ImageDocumentView::zoomOut() {
    m_zoom = std::max(m_zoom * 0.5, minimumZoom);
    applyZoom();
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored; they leave the user's zoom alone.
void ImageDocumentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts fitted at zoom 1.
    if (!event->spontaneous()) fitToWindow();
}

// These texts are empty until a picture has been built, as the labels do not exist before that.
QString ImageDocumentView::formatText() const { return m_formatLabel ? m_formatLabel->text() : QString(); }
QString ImageDocumentView::pixelSizeText() const { return m_pixelSizeLabel ? m_pixelSizeLabel->text() : QString(); }
QString ImageDocumentView::fileSizeText() const { return m_fileSizeLabel ? m_fileSizeLabel->text() : QString(); }
QString ImageDocumentView::zoomText() const { return m_zoomLabel ? m_zoomLabel->text() : QString(); }
// Gives the text as displayed, which may be cut at its beginning, not the full location.
QString ImageDocumentView::shownLocation() const { return m_locationLabel ? m_locationLabel->text() : QString(); }

#include "moc_ImageDocumentView.cpp"
