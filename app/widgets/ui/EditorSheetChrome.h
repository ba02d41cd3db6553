#pragma once

#include <QString>
#include <QWidget>

#include <limits>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The frame of the editor sheets (shown in window-modal dialogs): the title, the sheet's form
// and its footer, which carries the sheet's own buttons, padded by 20 and exactly width wide.
// The form shows at its natural height while that fits under the main window; when it is
// taller, the form alone scrolls in an area of the largest height allowed.
class EditorSheetChrome : public QWidget {
    Q_OBJECT
public:
    EditorSheetChrome(const QString& title, const QString& confirmTitle, bool confirmDisabled, qreal width,
                      qreal titleSpacing, QWidget* content, QWidget* footer, QWidget* parent = nullptr);

    QString title() const { return title_; }
    // Kept for the sheet; the frame draws no buttons of its own.
    QString confirmTitle() const { return confirmTitle_; }
    bool confirmDisabled() const { return confirmDisabled_; }
    void setConfirmDisabled(bool disabled) { confirmDisabled_ = disabled; }
    // Asks the sheet to cancel or to confirm, through cancelRequested and confirmRequested.
    void cancel() { Q_EMIT cancelRequested(); }
    void confirm() { Q_EMIT confirmRequested(); }

    QWidget* content() const { return content_; }
    QWidget* footer() const { return footer_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The content's full natural height at the inner width, as last measured.
    int contentHeight() const { return contentHeight_; }
    bool isScrolling() const { return scroll_ != nullptr; }
    QScrollArea* scrollArea() const { return scroll_; }

    // The tallest the content may be before it scrolls: from the largest visible titled window
    // that is no dialog, tool or popup (the first of equals in the application's order), its
    // content height less 150 and at least 240; without such a window no limit.
    static qreal maximumContentHeight();
    static constexpr qreal unlimitedContentHeight = std::numeric_limits<qreal>::max();

    // Measures the content again and switches between the plain and the scrolling form.
    void updateContentArea();

Q_SIGNALS:
    void cancelRequested();
    void confirmRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int measureContent() const;
    void scheduleUpdate();

    QString title_;
    QString confirmTitle_;
    bool confirmDisabled_;
    int innerWidth_;
    QWidget* content_;
    QWidget* footer_;
    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* area_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    int contentHeight_ = 0;
    bool updating_ = false;
    bool updatePending_ = false;
};
