#pragma once

#include <QString>
#include <QWidget>

class ElidedLabel;

// The title bar of a library list: the title (at most two lines) and, when not empty, a second
// line, in a column at least 34 high; the caller's controls at the right end.
class LibraryHeader : public QWidget {
    Q_OBJECT
public:
    LibraryHeader(const QString& title, const QString& subtitle, QWidget* trailing = nullptr,
                  QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);

    ElidedLabel* titleLabel() const { return title_; }
    // Hidden while the subtitle is empty.
    ElidedLabel* subtitleLabel() const { return subtitle_; }
    QWidget* textColumn() const { return column_; }
    QWidget* trailing() const { return trailing_; }

private:
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QWidget* column_;
    QWidget* trailing_;
};
