/*
 * Builds the pane's wrapping labels and shows or hides optional ones; secondary() reads its text
 * as Markdown while coloured() shows it as written, so text from outside, such as an error,
 * belongs in coloured().
 */
#include "automation/ui/PaneText.h"

#include "widgets/ui/UiStyle.h"

#include <QLabel>

namespace PaneText {

QLabel* secondary(const QString& text, int points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Backticks mark command names, as code; nothing else in these texts reads as markup.
    label->setTextFormat(Qt::MarkdownText);
    label->setWordWrap(true);
    label->setFont(UiStyle::font(points));
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

QLabel* coloured(const QString& text, const QColor& colour, int points, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(UiStyle::font(points));
    UiStyle::setTextColor(label, colour);
    return label;
}

void showOptional(QLabel* label, const std::optional<QString>& text) {
    // Clears the text as well, so a hidden label keeps no old message.
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

}  // namespace PaneText
