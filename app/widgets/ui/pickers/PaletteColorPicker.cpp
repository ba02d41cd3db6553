/*
 * Shows a row of colour swatches and turns clicks into a stored choice and signals. A palette
 * click and a colour from the shared panel take the same path: set the fields, refresh the
 * swatches, then emit. setState writes the same fields without emitting, so a container can answer
 * a signal with it and cause no loop.
 */
#include "widgets/ui/pickers/PaletteColorPicker.h"

#include "library/records/ColorText.h"
#include "widgets/ui/pickers/ColorPanelBridge.h"
#include "widgets/ui/pickers/ColorSwatch.h"

#include <QHBoxLayout>
#include <QPointer>

PaletteColorPicker::PaletteColorPicker(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QList<QColor>& palette = sharedPalette();
    // Stopping at the shorter list keeps both lookups in range. Swatches are appended in palette
    // order, so a position in swatches_ is also the colour index that refresh compares.
    for (int i = 0; i < palette.size() && i < colorNames().size(); ++i) {
        auto* swatch = new ColorSwatch(palette.at(i), colorNames().at(i), this);
        connect(swatch, &QAbstractButton::clicked, this, [this, i] { choosePalette(i); });
        row->addWidget(swatch, 0, Qt::AlignVCenter);
        swatches_.append(swatch);
    }
    custom_ = ColorSwatch::custom(QStringLiteral("Custom color"), this);
    custom_->setToolTip(QStringLiteral("Custom color\u2026"));
    connect(custom_, &QAbstractButton::clicked, this, &PaletteColorPicker::openPanel);
    row->addWidget(custom_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    refresh();
}

// openPanel hands this picker to the shared bridge as the receiver of colours, so it withdraws
// before it is destroyed.
PaletteColorPicker::~PaletteColorPicker() { ColorPanelBridge::shared().detachIfPresentedBy(this); }

const QStringList& PaletteColorPicker::colorNames() {
    static const QStringList names = {QStringLiteral("Orange"),  QStringLiteral("Blue"),  QStringLiteral("Purple"),
                                      QStringLiteral("Green"),   QStringLiteral("Red"),   QStringLiteral("Yellow"),
                                      QStringLiteral("Teal"),    QStringLiteral("Slate"), QStringLiteral("Plum"),
                                      QStringLiteral("Graphite")};
    return names;
}

void PaletteColorPicker::setState(qint64 colorIndex, bool usesCustomColor, const QColor& customColor) {
    colorIndex_ = colorIndex;
    usesCustomColor_ = usesCustomColor;
    customColor_ = customColor;
    refresh();
}

// A custom colour hides the palette selection although colorIndex_ keeps its value. An index
// without a swatch, such as -1, selects none.
void PaletteColorPicker::refresh() {
    for (qsizetype i = 0; i < swatches_.size(); ++i)
        swatches_.at(i)->setSelected(!usesCustomColor_ && colorIndex_ == i);
    custom_->setSelected(usesCustomColor_);
}

// The fields are set before the signals, so a slot reading the getters during colorIndexChosen
// already sees usesCustomColor() as false. customColor_ is kept, and the panel opens with it next
// time.
void PaletteColorPicker::choosePalette(int index) {
    colorIndex_ = index;
    usesCustomColor_ = false;
    refresh();
    Q_EMIT colorIndexChosen(index);
    Q_EMIT usesCustomColorChosen(false);
}

void PaletteColorPicker::openPanel() {
    // Opening the panel chooses nothing; only a colour picked in it does.
    ColorPanelBridge::shared().present(customColor_, this, &PaletteColorPicker::panelChanged);
}

void PaletteColorPicker::panelChanged(const QColor& color) {
    // An equal colour is no change, so it selects nothing.
    if (color == ColorPanelBridge::opaque(customColor_)) return;
    customColor_ = color;
    usesCustomColor_ = true;
    refresh();
    Q_EMIT customColorChosen(color);
    Q_EMIT usesCustomColorChosen(true);
}

#include "moc_PaletteColorPicker.cpp"
