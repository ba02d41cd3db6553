#pragma once

#include "editor/ui/OrvelTextView.h"
#include "editor/ui/gutter/LineNumberGutter.h"

#include <QPointer>
#include <QWidget>

// The line-number gutter at the left edge and the text view beside it, laid out by hand: the
// gutter takes its thickness (none while hidden) and the text view the rest of the width.
class GutterContainer : public QWidget {
    Q_OBJECT
public:
    GutterContainer(LineNumberGutter* gutter, OrvelTextView* editor, QWidget* parent = nullptr);

    LineNumberGutter* gutter() const { return m_gutter; }
    OrvelTextView* editor() const { return m_editor; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeChildren();

    QPointer<LineNumberGutter> m_gutter;
    QPointer<OrvelTextView> m_editor;
};
