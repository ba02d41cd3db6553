/*
 * Puts a proxy over the application's style that answers requests for the two tool bar extension
 * arrows with a deferred icon. The icon's engine keeps the base style, the icon wanted and the
 * layout direction, and fetches the real icon at the first paint, pixmap or size query; after that
 * it forwards to it. install() needs an existing QApplication, and does nothing if the proxy is
 * already the current style.
 */
#include "widgets/ui/DeferredStyleIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// A standard icon of a style, asked of that style only when it is first drawn or measured.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
        : style_(style), which_(which), direction_(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Known without reading it: the style's arrows always exist.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("DeferredStyleIcon"); }
    // Copies the fetched icon along with read_; a clone made before the first use fetches its own.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    // Every drawing and measuring method goes through here. read_ is set whether or not the style
    // still exists, so there is one attempt; if the style is gone, icon_ stays null and nothing is
    // drawn.
    const QIcon& icon() {
        if (!read_) {
            read_ = true;
            if (style_) {
                // The direction the asking widget had when the icon was made.
                QStyleOption option;
                option.direction = direction_;
                icon_ = style_->standardIcon(which_, &option);
            }
        }
        return icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    Qt::LayoutDirection direction_;
    bool read_ = false;
    QIcon icon_;
};

}  // namespace

void DeferredStyleIcons::install() {
    if (qobject_cast<DeferredStyleIcons*>(QApplication::style())) return;
    // A fresh copy of the style in use (as chosen by the platform, -style or QT_STYLE_OVERRIDE).
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    if (!base) return;
    QApplication::setStyle(new DeferredStyleIcons(base));
}

DeferredStyleIcons::DeferredStyleIcons(QStyle* base) : QProxyStyle(base) {}

QIcon DeferredStyleIcons::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                       const QWidget* widget) const {
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    const Qt::LayoutDirection direction =
        option ? option->direction : (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection());
    // Takes baseStyle() and not this: asking the proxy would give another deferred icon, and
    // fetching would never end.
    return QIcon(new DeferredIconEngine(baseStyle(), standardIcon, direction));
}
