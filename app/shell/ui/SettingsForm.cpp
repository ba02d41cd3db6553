/*
 * Builds the shared skeleton of a settings pane: a frameless scroll area around a column that ends
 * in a stretch. Sections and footers are inserted just before that stretch, so call order is the
 * order on screen and a footer must directly follow its section.
 */
#include "shell/ui/SettingsForm.h"

#include "widgets/ui/UiStyle.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SettingsForm {

QVBoxLayout* column(QWidget* pane) {
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(20, 16, 20, 16);
    rows->setSpacing(6);
    rows->addStretch(1);
    return rows;
}

// The group starts without a parent and gets one from the column's layout. Its own layout is
// installed here, and callers rely on finding it.
QGroupBox* section(QVBoxLayout* column, const QString& header) {
    auto* group = new QGroupBox(header);
    auto* content = new QVBoxLayout(group);
    content->setSpacing(6);
    // Sections stack above the stretch that keeps them at the top.
    column->insertWidget(column->count() - 1, group);
    return group;
}

QLabel* secondaryText(const QString& text, int points) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setWordWrap(true);
    label->setFont(UiStyle::font(points));
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

QLabel* footer(QVBoxLayout* column, const QString& text, int points) {
    QLabel* label = secondaryText(text, points);
    label->setContentsMargins(4, 2, 4, 10);
    // With one section and the stretch, count() is 2, so the footer lands at index 1, between
    // them.
    column->insertWidget(column->count() - 1, label);
    return label;
}

}  // namespace SettingsForm
