#pragma once

#include <QByteArray>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ColorSwatch;
class QAbstractButton;
class QMouseEvent;
class QPushButton;

// What the icon picker edits for its caller.
struct IconChoice {
    // "" stands for the default symbol.
    QString symbol;
    // Index into the shared palette; -1 is automatic.
    qint64 colorIndex = -1;
    bool usesCustomColor = false;
    QColor customColor;
    // The person's picture; none when there is none.
    std::optional<QByteArray> imageData;

    bool operator==(const IconChoice&) const = default;
};

// The popup in which a workspace or connection gets its icon: a symbol from a fixed list, an
// automatic, palette or custom colour, or a picture from disk. Every click takes effect at once
// and is announced through changed(); there is no confirm button.
class IconPickerPopover : public QFrame {
    Q_OBJECT
public:
    // offersImage: whether a picture may be chosen (the caller keeps imageData).
    IconPickerPopover(const IconChoice& choice, bool offersImage, const QString& defaultSymbol,
                      const QColor& automaticColor, bool allowsAutomatic, QWidget* parent = nullptr);
    ~IconPickerPopover() override;

    static constexpr int columns = 6;
    static constexpr int tile = 34;
    static constexpr int gap = 7;
    static constexpr int gridWidth = tile * columns + gap * (columns - 1);
    // A file larger than this is not read.
    static constexpr qint64 maxImageFileBytes = 10 * 1024 * 1024;
    // A picture over either limit is stored as a PNG of at most storedImageSide on its longer side.
    static constexpr qint64 maxStoredImageBytes = 1024 * 1024;
    static constexpr int maxStoredImageSide = 512;
    static constexpr int storedImageSide = 256;

    // The fixed symbols, in order.
    static const QStringList& symbolNames();

    IconChoice choice() const { return choice_; }
    bool hasCustomImage() const { return offersImage_ && choice_.imageData.has_value(); }
    QColor displayColor() const;
    bool isAtDefaults() const;

    // The tiles: the default tile first, then every fixed symbol but the default one.
    const QList<QAbstractButton*>& tiles() const { return tiles_; }
    QStringList tileSymbols() const;
    // Which tiles and swatches show as chosen.
    QList<bool> selectedTiles() const;
    ColorSwatch* automaticSwatch() const { return automatic_; }
    const QList<ColorSwatch*>& paletteSwatches() const { return swatches_; }
    ColorSwatch* customSwatch() const { return custom_; }
    QWidget* colorRow() const { return colorRow_; }
    QWidget* symbolGrid() const { return grid_; }
    QPushButton* imageButton() const { return image_; }
    QPushButton* resetButton() const { return reset_; }

    void chooseSymbol(const QString& symbol);
    void chooseAutomatic();
    void choosePalette(int index);
    void chooseCustomColor();
    void reset();
    // "Custom Image…": the file chooser, limited to the image types this system reads. With
    // requestsImage on the popup closes and reports imageRequested for the owner to run the
    // chooser instead: a panel opened from the popup would close it and lose the choice.
    void chooseImage();
    void setRequestsImage(bool on) { requestsImage_ = on; }
    // The file filter of the chooser: the image types this system reads.
    static QString imageFilter();
    // The bytes to store for the picture in the file, under the same limits as takeImageFile.
    static std::optional<QByteArray> imageFromFile(const QString& path);
    // Takes the picture in the file: nothing changes when it cannot be read, is over 10 MiB or
    // does not decode. A picture over 1 MiB or 512 px on a side is stored as a PNG at most 256 px
    // long; any other is stored as read. True when the picture was taken.
    bool takeImageFile(const QString& path);
    // The bytes to store for a picture, or none when they are no picture.
    static std::optional<QByteArray> storedImage(const QByteArray& bytes);

Q_SIGNALS:
    void changed(const IconChoice& choice);
    void imageRequested();

protected:
    void hideEvent(QHideEvent* event) override;
    // The popup holds the mouse: a press on the colour panel it opened goes on to the panel
    // instead of closing the popup, and so do the drag and release that follow.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply(const IconChoice& next);
    void refresh();
    QWidget* panelWidgetAt(const QPoint& globalPos) const;
    static void forward(QMouseEvent* event, QWidget* target);

    IconChoice choice_;
    bool offersImage_;
    bool requestsImage_ = false;
    QString defaultSymbol_;
    QColor automaticColor_;
    bool allowsAutomatic_;
    QWidget* grid_ = nullptr;
    QWidget* colorRow_ = nullptr;
    QList<QAbstractButton*> tiles_;
    QStringList tileSymbols_;
    ColorSwatch* automatic_ = nullptr;
    QList<ColorSwatch*> swatches_;
    ColorSwatch* custom_ = nullptr;
    QPushButton* image_ = nullptr;
    QPushButton* reset_ = nullptr;
    bool presentedPanel_ = false;
    QPointer<QWidget> panelTarget_;
};
