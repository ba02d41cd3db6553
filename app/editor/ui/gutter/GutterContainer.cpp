/*
 * Keeps two child widgets side by side without a layout object, placing them again on a resize, on
 * a change of the gutter's thickness and when the gutter is shown or hidden.
 */
#include "editor/ui/gutter/GutterContainer.h"

#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextView.h"

#include <QEvent>

#include <cmath>

GutterContainer::GutterContainer(LineNumberGutter* gutter, OrvelTextView* editor, QWidget* parent)
    : QWidget(parent), m_gutter(gutter), m_editor(editor) {
    // As their parent, the container deletes both children with itself; the QPointers turn null if
    // one is deleted earlier, hence the checks in the other methods.
    gutter->setParent(this);
    editor->setParent(this);
    gutter->installEventFilter(this);
    connect(gutter, &LineNumberGutter::thicknessChanged, this, &GutterContainer::placeChildren);
    placeChildren();
}

QSize GutterContainer::sizeHint() const {
    const QSize text = m_editor ? m_editor->sizeHint() : QSize(0, 0);
    const int gutter = m_gutter && !m_gutter->isHidden() ? int(std::ceil(m_gutter->thickness())) : 0;
    return {text.width() + gutter, text.height()};
}

void GutterContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

bool GutterContainer::eventFilter(QObject* watched, QEvent* event) {
    // Hiding the line numbers gives their width to the text, showing them takes it back.
    if (watched == m_gutter && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        placeChildren();
    return QWidget::eventFilter(watched, event);
}

void GutterContainer::placeChildren() {
    // isHidden() is about the gutter's own state, not whether it is on screen, so its width is
    // reserved before the window shows.
    const int g = m_gutter && !m_gutter->isHidden() ? int(std::ceil(m_gutter->thickness())) : 0;
    if (m_gutter) m_gutter->setGeometry(0, 0, g, height());
    if (m_editor) m_editor->setGeometry(g, 0, std::max(width() - g, 0), height());
    // Comes after both placements because the labels depend on them. It may emit thicknessChanged
    // and re-enter this method; the nested refresh finds the width settled and emits nothing.
    if (m_gutter && !m_gutter->isHidden()) m_gutter->refresh();
}

#include "moc_GutterContainer.cpp"
