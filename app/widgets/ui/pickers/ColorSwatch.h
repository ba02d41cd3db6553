#pragma once

#include <QAbstractButton>
#include <QColor>

// A colour choice: a 16-point disc with a thin dark rim inside a 20-point square, ringed in the
// accent colour while selected. It fills with one colour or, for the custom choice, with the
// colour wheel's gradient. Accessibility reports its selected state.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    // A swatch of one colour.
    ColorSwatch(const QColor& color, const QString& accessibleName, QWidget* parent = nullptr);
    // The custom-colour swatch (the gradient).
    static ColorSwatch* custom(const QString& accessibleName, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isCustom() const { return custom_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor color_;
    bool custom_ = false;
    bool selected_ = false;
};

// Buttons whose selected state accessibility should hear about: mark them first thing in their
// constructor (an interface made before is kept), and report changes through
// setAccessibleSelected.
namespace SelectedTrait {
void mark(QAbstractButton* button);
void setAccessibleSelected(QAbstractButton* button, bool selected);
}  // namespace SelectedTrait
