#pragma once

#include <QToolButton>

#include <optional>

// The look of the find bar's buttons: a 12 px medium label on a pill of radius 6 filled with the
// text colour at 7 % (16 % while pressed), 22 px high, a fixed width for icon buttons and 10 px
// of padding for text ones; drawn at 40 % opacity while disabled.
class FindBarButtonStyle : public QToolButton {
    Q_OBJECT
public:
    static constexpr int buttonHeight = 22;

    // With an icon width the button is exactly that wide.
    explicit FindBarButtonStyle(std::optional<int> iconWidth = std::nullopt, QWidget* parent = nullptr);

    std::optional<int> iconWidth() const { return m_iconWidth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> m_iconWidth;
};
