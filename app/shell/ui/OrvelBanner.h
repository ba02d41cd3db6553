#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

// The brand colours the welcome window shares.
namespace Brand {
QColor brandInk();
QColor brandDeep();
QColor brandBright();
QColor brandGreen();
QColor brandMint();
// brandInk to brandDeep, top-left to bottom-right across `rect`.
QLinearGradient brandGradient(const QRectF& rect);
}  // namespace Brand

// Full-bleed welcome content: the banners below `root` draw edge to edge at a fixed height.
void setWelcomeFullBleed(QWidget* root, bool on);
// Whether the widget or one of its ancestors asks for it.
bool welcomeFullBleed(const QWidget* widget);

// The coloured header of every welcome step: the application icon, the product line with an
// optional badge, a title and a subtitle, on the brand background of the appearance.
class OrvelBanner : public QWidget {
    Q_OBJECT
public:
    enum class Size { compact, regular, inset };

    OrvelBanner(const QString& title, const QString& subtitle, const std::optional<QString>& badge, Size size,
                QWidget* parent = nullptr);

    Size size() const { return size_; }
    bool isFullBleed() const { return fullBleed_; }
    QLabel* productLabel() const { return product_; }
    QLabel* badgeLabel() const { return badge_; }  // null without a badge
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* iconLabel() const { return icon_; }

    // Reads welcomeFullBleed again and lays out for it.
    void refreshLayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyColours();

    Size size_;
    bool fullBleed_ = false;
    QHBoxLayout* row_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* product_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};
