#pragma once

// Two decoded pictures in one of four displays: side by side, each fitted on its own; swipe,
// overlay and difference on the comparison's common canvas, so both share one scale and origin.
// The display mode is one setting for every image comparison; the swipe line and the overlay's
// opacity belong to the view and start at the middle each time.
#include "compare/ImageCompareModel.h"

#include <QImage>
#include <QWidget>

#include <array>

class DefaultsSuite;
class QAbstractButton;
class QLabel;
class QSlider;

// A picture over the checkerboard with its thin border, drawn into rect; a null picture leaves
// the checkerboard and the border.
void paintPictureLayer(QPainter& painter, const QRectF& rect, const QImage& picture, const QColor& border);
// The light fill and one path of dark 8 × 8 squares, clipped to rect.
void paintCheckerboard(QPainter& painter, const QRectF& rect);

// The label chip ("A" or "B") and the picture's format, size and bytes.
class ImageSideCaption : public QWidget {
    Q_OBJECT
public:
    ImageSideCaption(const QString& label, const std::optional<ImageDiff::Decoded>& picture, qint64 bytes,
                     QWidget* parent = nullptr);
    QLabel* chip() const { return m_chip; }
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_chip;
    QLabel* m_text;
};

// One side of the side-by-side display: its own picture fitted into the space, or the symbol
// of a side without a file.
class ImagePicturePane : public QWidget {
    Q_OBJECT
public:
    ImagePicturePane(const QString& label, const std::optional<ImageDiff::Decoded>& picture, qint64 bytes,
                     QWidget* parent = nullptr);
    ImageSideCaption* caption() const { return m_caption; }
    // The symbol shown without a picture; null with one.
    QLabel* symbol() const { return m_symbol; }
    // Where the picture is drawn, in the pane's coordinates; empty without one.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    ImageSideCaption* m_caption;
    QLabel* m_symbol = nullptr;
    QWidget* m_area;
};

// The canvas-sized pictures of swipe, overlay or difference, framed to their fitted size.
class ImagePictureStack : public QWidget {
    Q_OBJECT
public:
    ImagePictureStack(ImageCompareMode mode, const ImageDiff::Result& comparison, QWidget* parent = nullptr);
    ImageCompareMode mode() const { return m_mode; }
    qreal swipe() const { return m_swipe; }
    qreal opacity() const { return m_opacity; }
    void setSwipe(qreal swipe);
    void setOpacity(qreal opacity);
    // Where the swipe line is drawn: 2 px wide, centred on the swipe position.
    QRectF swipeLine() const;

Q_SIGNALS:
    void swipeDragged(qreal swipe);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void dragTo(qreal x);

    ImageCompareMode m_mode;
    ImageDiff::Result m_comparison;
    qreal m_swipe = 0.5;
    qreal m_opacity = 0.5;
};

class ImageCompareView : public QWidget {
    Q_OBJECT
public:
    // `accessory` (may be null) ends the header bar. The mode is read from and written to
    // `suite`, the app-group defaults when none is given.
    ImageCompareView(ImageCompareSides sides, bool identical, QWidget* accessory = nullptr,
                     DefaultsSuite* suite = nullptr, QWidget* parent = nullptr);

    const ImageCompareSides& sides() const { return m_sides; }
    ImageCompareMode storedMode() const { return m_stored; }
    ImageCompareMode shownMode() const { return ImageCompareModel::shownMode(m_sides, m_stored); }
    qreal swipe() const { return m_swipe; }
    qreal opacity() const { return m_opacity; }

    QWidget* picker() const { return m_picker; }
    QAbstractButton* modeButton(ImageCompareMode mode) const { return m_modeButtons[int(mode)]; }
    // Shown only in the overlay display.
    QWidget* opacityControls() const { return m_opacityControls; }
    QSlider* opacitySlider() const { return m_slider; }
    QLabel* summaryLabel() const { return m_summary; }

    // The display now shown, and its parts; each is null when another display is shown.
    QWidget* display() const { return m_display; }
    ImagePicturePane* pane(int side) const { return m_panes[side]; }
    ImagePictureStack* pictureStack() const { return m_stack; }
    // The footer's text (overlay, difference); swipe's footer holds the two captions instead.
    QLabel* footerLabel() const { return m_footer; }
    ImageSideCaption* footerCaption(int side) const { return m_footerCaptions[side]; }

private:
    void readMode();
    void choose(ImageCompareMode mode);
    void buildDisplay();
    QWidget* sideBySide();
    QWidget* canvasDisplay(ImageCompareMode mode);
    QString overlayFooter() const;

    ImageCompareSides m_sides;
    bool m_identical;
    DefaultsSuite& m_suite;
    ImageCompareMode m_stored = ImageCompareMode::sideBySide;
    qreal m_swipe = 0.5;
    qreal m_opacity = 0.5;

    QWidget* m_picker;
    std::array<QAbstractButton*, 4> m_modeButtons{};
    QWidget* m_opacityControls;
    QSlider* m_slider;
    QLabel* m_summary;
    QWidget* m_display = nullptr;
    std::array<ImagePicturePane*, 2> m_panes{};
    ImagePictureStack* m_stack = nullptr;
    QLabel* m_footer = nullptr;
    std::array<ImageSideCaption*, 2> m_footerCaptions{};
    std::optional<ImageCompareMode> m_built;
};
