#include "widgets/ui/text/EditorMessageView.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* centredText(const QString& text, const QFont& font, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

EditorMessageView::EditorMessageView(const QString& symbol, const QString& title, const QString& message,
                                     const QColor& tint, QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(this);
    m_column->setMaximumWidth(maximumWidth);
    m_column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(m_column, 0, 0, Qt::AlignCenter);

    auto* stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(10);

    m_symbol = new QLabel(m_column);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_symbol->setPixmap(SymbolCatalog::pixmap(symbol, 30, tint, devicePixelRatioF()));
    stack->addWidget(m_symbol);

    m_title = centredText(title, UiStyle::font(14, QFont::DemiBold), m_column);
    stack->addWidget(m_title);

    m_message = centredText(message, UiStyle::font(11.5), m_column);
    UiStyle::setTextColor(m_message, UiStyle::secondary(m_message->palette()));
    stack->addWidget(m_message);

    m_actions = new QWidget(m_column);
    auto* actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 4, 0, 0);
    actionsRow->setSpacing(0);
    if (actions) actionsRow->addWidget(actions, 0, Qt::AlignHCenter);
    stack->addWidget(m_actions);

    setAccessibleName(title);
    setAccessibleDescription(message);
}

#include "moc_EditorMessageView.cpp"
