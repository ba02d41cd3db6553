#pragma once

#include <QLabel>

// One line of plain text cut in the middle when it does not fit; line breaks read as spaces and the
// whole text is the tool tip, so a cut path or error can still be read in full.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString oneLine() const;
    void elide();
    QString full_;
};
