#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The one-line strip above the status bar (a failed save, a conflict, Replace All's result, save
// warnings): a symbol, a title, an optional detail and the caller's buttons over a light wash of
// the tint. Texts are shown as written.
class EditorBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal washOpacity = 0.12;

    EditorBanner(const QString& symbol, const QColor& tint, const QString& title, std::optional<QString> detail,
                 QWidget* actions = nullptr, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    // The text background with the tint at 12 % over it.
    QColor washColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_tint;
    QLabel* m_title;
    QLabel* m_detail = nullptr;
};
