/*
 * Asks for a line number and sends it out as a signal, leaving the jump to whoever listens. Go
 * parses the field, closes the dialog and then emits; text that is no number closes the dialog
 * without a signal. The total given to the constructor only goes into the message, so a listener
 * can receive zero, a negative number or one past the last line.
 */
#include "editor/ui/GoToLinePrompt.h"

#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

// Takes an optional sign and ASCII digits only: empty text, a lone sign and spaces give nullopt.
std::optional<qint64> GoToLinePrompt::parseLineNumber(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, so the lowest 64-bit value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, so value * 10 - digit cannot overflow. At value
        // -922337203685477580 the digit 8 passes and lands exactly on the lowest value, while 9
        // makes the bound -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits, so it is valid only with a minus
    // sign.
    if (value == lowest) return std::nullopt;
    return -value;
}

GoToLinePrompt::GoToLinePrompt(qsizetype totalLines, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Go to Line"));
    setWindowModality(Qt::WindowModal);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    auto* title = UiStyle::plainLabel(QStringLiteral("Go to Line"));
    title->setParent(this);
    title->setFont(UiStyle::font(13, QFont::DemiBold));
    stack->addWidget(title);
    m_message =
        UiStyle::plainLabel(QStringLiteral("Enter a line number between 1 and ") + QString::number(totalLines) + u'.');
    m_message->setParent(this);
    m_message->setWordWrap(true);
    stack->addWidget(m_message);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("Line number"));
    stack->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_go = new QPushButton(QStringLiteral("Go"), this);
    m_go->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_go);
    stack->addLayout(buttons);

    connect(m_go, &QPushButton::clicked, this, [this] {
        // Read first, as both clear() and accept() empty the field.
        const std::optional<qint64> line = parseLineNumber(m_field->text());
        m_field->clear();
        accept();
        if (line) Q_EMIT goToLineRequested(*line);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closing by any way leaves the field empty for the next time.
    connect(this, &QDialog::finished, m_field, &QLineEdit::clear);
}

#include "moc_GoToLinePrompt.cpp"
