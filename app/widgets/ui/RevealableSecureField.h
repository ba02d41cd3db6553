#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QFormLayout;
class QLineEdit;
class QToolButton;

// A masked text field in a rounded box with an eye button that shows the text in clear and
// masks it again. One field switches its echo mode, so text and focus carry over; the secret
// lives only in the field (never in a tooltip, a log or the accessible description), and a
// row always starts masked.
class RevealableSecureField : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    RevealableSecureField(const QString& label, const QString& text = QString(),
                          const std::optional<QString>& prompt = std::nullopt, QWidget* parent = nullptr);

    QString label() const { return label_; }
    QString text() const;
    void setText(const QString& text);
    bool isRevealed() const { return revealed_; }
    // The box's ring: focused while the field has keyboard focus.
    bool isFocusedRing() const;
    int ringWidth() const { return isFocusedRing() ? 2 : 1; }
    QColor ringColor() const;

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* revealButton() const { return eye_; }

    // Adds the row to a form, its label in the label column.
    void addTo(QFormLayout* form);

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void toggle();
    void updateButton();

    QString label_;
    bool revealed_ = false;
    QLineEdit* edit_;
    QToolButton* eye_;
};
