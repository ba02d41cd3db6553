#pragma once

#include <QAbstractButton>
#include <QString>

// One access level offered as a choice: a filled or empty circle, the title and below it the
// detail in the caption font, wrapping as the row narrows. The whole row is the button, and it
// reads as a radio button to accessibility. Clicking it never changes the mark itself: the owner
// applies the level, reads the current level again and sets the row's selection from that.
class AgentAccessRadioRow : public QAbstractButton {
    Q_OBJECT
public:
    AgentAccessRadioRow(const QString& title, const QString& detail, bool isSelected, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString detail() const { return detail_; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The row was clicked (or pressed with the keyboard).
    void select();

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click reports itself and leaves the mark to the owner.
    void nextCheckState() override {}

private:
    int textLeft() const;
    QRect detailRect(int width) const;

    QString title_;
    QString detail_;
};
