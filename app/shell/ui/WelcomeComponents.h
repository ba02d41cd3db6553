#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class OrvelBanner;
class QLabel;
class QVBoxLayout;
class WelcomeState;

// The welcome window's building blocks. Colours come from WelcomePalette, chosen when drawing;
// what a person asks for is reported as signals. None of them binds a key.

// A step screen: the compact banner on top, the content below it (40 left and right, 22 on top),
// kept at the top.
class WelcomeScreenLayout : public QWidget {
    Q_OBJECT
public:
    WelcomeScreenLayout(const QString& title, const QString& subtitle, const std::optional<QString>& badge,
                        QWidget* content, QWidget* parent = nullptr);
    OrvelBanner* banner() const { return banner_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // For screens that build their content after the layout: puts it in place of none.
    void setContent(QWidget* content);

private:
    OrvelBanner* banner_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* padded_ = nullptr;
};

// The filled button: white text on the accent, at least 136 wide; disabled, the accent at 40 %
// and clicks do nothing.
class WelcomePrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit WelcomePrimaryButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The outlined button, as wide as its text plus 28.
class WelcomeSecondaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit WelcomeSecondaryButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The row of progress dots: one per step, the accent up to the current position.
class WelcomeStepDots : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStepDots(QWidget* parent = nullptr);
    void setSteps(int count, int position);
    int count() const { return count_; }
    int position() const { return position_; }
    QSize sizeHint() const override;
    // Where dot k (1-based) is drawn.
    QRect dotRect(int k) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
    int position_ = 1;
};

// Along the bottom of the window: the step caption, the dots, Back (not on the first step) and
// the primary button.
class WelcomeBottomBar : public QWidget {
    Q_OBJECT
public:
    WelcomeBottomBar(WelcomeState* state, const QString& primaryTitle, bool isPrimaryEnabled,
                     QWidget* parent = nullptr);
    void setPrimaryTitle(const QString& title);
    void setPrimaryEnabled(bool enabled);

    QLabel* captionLabel() const { return caption_; }
    WelcomeStepDots* dots() const { return dots_; }
    WelcomeSecondaryButton* backButton() const { return back_; }
    WelcomePrimaryButton* primaryButton() const { return primary_; }

Q_SIGNALS:
    void primaryClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<WelcomeState> state_;
    QLabel* caption_ = nullptr;
    WelcomeStepDots* dots_ = nullptr;
    WelcomeSecondaryButton* back_ = nullptr;
    WelcomePrimaryButton* primary_ = nullptr;
};

// The round close control at the top-left corner: it closes the welcome window it sits in, and
// nothing when it sits in any other window. It never takes the keyboard focus.
class WelcomeCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit WelcomeCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(34, 34); }
    bool isHovering() const { return hovering_; }
    // The circle within the widget (12 from the top and the left).
    QRect circleRect() const { return QRect(12, 12, 22, 22); }

    // Marks a top-level window as the welcome window.
    static void markWelcomeWindow(QWidget* window);
    static bool isWelcomeWindow(const QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

// "Skip" at the top-right corner, on every step but the last.
class WelcomeSkipButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit WelcomeSkipButton(WelcomeState* state, QWidget* parent = nullptr);
    QSize sizeHint() const override;

Q_SIGNALS:
    void skipClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    QPointer<WelcomeState> state_;
};

// A symbol on a tinted plate with a title and a wrapping detail, on a card. Not interactive.
class WelcomeFeatureTile : public QWidget {
    Q_OBJECT
public:
    WelcomeFeatureTile(const QString& symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString symbol_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// A choice among several: the whole row is clickable; it never changes its own selection.
class WelcomeRadioRow : public QAbstractButton {
    Q_OBJECT
public:
    WelcomeRadioRow(const QString& title, const QString& detail, bool isSelected, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void nextCheckState() override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// A check box row: a click anywhere in it asks for the other value; the row shows what its
// owner holds (setOn), so the owner's value is the one truth.
class WelcomeCheckRow : public QAbstractButton {
    Q_OBJECT
public:
    WelcomeCheckRow(const QString& title, const QString& detail, bool isOn, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The row shows `get` of `owner` and writes a click through `set`; `changed` keeps it in step.
    template <typename Owner, typename Signal>
    void bind(Owner* owner, bool (Owner::*get)() const, void (Owner::*set)(bool), Signal changed) {
        setOn((owner->*get)());
        connect(this, &WelcomeCheckRow::flipRequested, owner, [owner, set](bool value) { (owner->*set)(value); });
        connect(owner, changed, this, [this, owner, get] { setOn((owner->*get)()); });
    }

Q_SIGNALS:
    // The other value, asked for by a click.
    void flipRequested(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool on_ = false;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};
