#pragma once

#include <QProxyStyle>

// The application's style, with the arrow of a menu bar's or tool bar's overflow button read when
// it is first drawn. Every menu bar makes that button at once (hidden until the bar overflows),
// and Qt reads the arrow's PNG by asking each image-format plugin about it, which loads all of
// them and their libraries on the way to the first window. Everything else is the base style's.
class DeferredStyleIcons final : public QProxyStyle {
    Q_OBJECT

public:
    // Takes the style the application has now as its base; the application owns the result.
    static void install();

    explicit DeferredStyleIcons(QStyle* base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
