#pragma once

#include "library/records/LibraryEnums.h"

#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QTimer;

// The 9 × 9 glyph of a connection status: a green dot, a small spinner we paint, a dim ring, an
// orange diamond or a red triangle.
class StatusGlyph : public QWidget {
    Q_OBJECT
public:
    explicit StatusGlyph(ConnectionStatus status, QWidget* parent = nullptr);
    ConnectionStatus status() const { return status_; }
    void setStatus(ConnectionStatus status);
    QSize sizeHint() const override { return QSize(9, 9); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinner();

    ConnectionStatus status_;
    QTimer* spin_ = nullptr;
    int step_ = 0;
};

// A connection's status: the glyph, then the label when there is one (one line, cut at its end;
// red for an error, orange for a warning, else secondary).
class StatusIndicator : public QWidget {
    Q_OBJECT
public:
    StatusIndicator(ConnectionStatus status, const std::optional<QString>& label = std::nullopt,
                    QWidget* parent = nullptr);

    void setStatus(ConnectionStatus status);
    void setLabel(const std::optional<QString>& label);
    ConnectionStatus status() const;

    StatusGlyph* glyph() const { return glyph_; }
    // Hidden while there is no label.
    ElidedLabel* label() const { return label_; }

    // The label's colour for a status.
    static QColor labelColor(ConnectionStatus status, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;

private:
    StatusGlyph* glyph_;
    ElidedLabel* label_;
};
