#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

class ColorSwatch;

// The colour row of the tag editor: the ten palette swatches, then the custom swatch, which
// opens the colour panel. It shows the container's colorIndex, usesCustomColor and
// customColor, and announces the person's choices through the signals; setState brings it
// back in line with the container.
class PaletteColorPicker : public QWidget {
    Q_OBJECT
public:
    explicit PaletteColorPicker(QWidget* parent = nullptr);
    ~PaletteColorPicker() override;

    // The palette colours' names, by index.
    static const QStringList& colorNames();

    void setState(qint64 colorIndex, bool usesCustomColor, const QColor& customColor);
    qint64 colorIndex() const { return colorIndex_; }
    bool usesCustomColor() const { return usesCustomColor_; }
    QColor customColor() const { return customColor_; }

    const QList<ColorSwatch*>& paletteSwatches() const { return swatches_; }
    ColorSwatch* customSwatch() const { return custom_; }

Q_SIGNALS:
    void colorIndexChosen(qint64 index);
    void usesCustomColorChosen(bool uses);
    void customColorChosen(const QColor& color);

private:
    void choosePalette(int index);
    void openPanel();
    void panelChanged(const QColor& color);
    void refresh();

    QList<ColorSwatch*> swatches_;
    ColorSwatch* custom_ = nullptr;
    qint64 colorIndex_ = 0;
    bool usesCustomColor_ = false;
    QColor customColor_;
};
