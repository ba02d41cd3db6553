#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// The pane's copy helper: puts a text on the clipboard and shows a confirmation for a while. Each
// copy clears the line when its own interval ends, but only while the line still shows that
// copy's confirmation; a later copy with another text keeps its own full interval. GUI thread.
class CopyConfirmation : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval{2000};
    // The hint clipboard managers read to leave an entry out of their history.
    static inline const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");

    explicit CopyConfirmation(QObject* parent = nullptr);

    std::optional<QString> text() const { return text_; }
    std::chrono::milliseconds interval() const { return interval_; }
    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }

    // Replaces the clipboard's content with `text`; a secret (a token, or a command that holds
    // one) is marked so that clipboard managers keep no copy.
    void copy(const QString& text, const QString& confirmation, bool secret);
    // The same, with no confirmation.
    static void put(const QString& text, bool secret);

Q_SIGNALS:
    void textChanged();

private:
    void setText(const std::optional<QString>& text);

    std::optional<QString> text_;
    std::chrono::milliseconds interval_ = defaultInterval;
};
