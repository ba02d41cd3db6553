#pragma once

// Comparison windows: each comparison in a window of its own (1100 × 680) holding the root
// view, opened from the File menu's three entries, from a folder comparison's row and from the
// file browser. Closing one with unsaved edits asks first and deletes its temporary copies;
// quitting asks once for every unsaved comparison. GUI thread only.
#include "compare/CompareModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class CompareEditState;
class CompareRootView;
class DefaultsSuite;
class NoteTextView;
class QPushButton;
class QToolButton;

// The window itself. Its close event asks before unsaved edits go and runs the close handling,
// once however the window closes.
class CompareWindowFrame : public QWidget {
    Q_OBJECT
public:
    CompareWindowFrame();

    CompareEditState* editState() const { return m_state; }
    CompareRootView* rootView() const { return m_root; }
    void setRootView(CompareRootView* view);
    // Once the quit check has agreed, closing asks nothing more.
    void confirmClose() { m_confirmed = true; }

Q_SIGNALS:
    // Once, after the temporary copies are gone and the opener's close action has run.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CompareEditState* m_state;
    CompareRootView* m_root = nullptr;
    bool m_confirmed = false;
    bool m_handled = false;
};

// Two panes where texts are typed or pasted, and Compare.
class TextEntryCompareView : public QWidget {
    Q_OBJECT
public:
    explicit TextEntryCompareView(QWidget* parent = nullptr);

    NoteTextView* pane(bool left) const { return left ? m_left : m_right; }
    QToolButton* pasteButton(bool left) const { return left ? m_pasteLeft : m_pasteRight; }
    QPushButton* compareButton() const { return m_compare; }

Q_SIGNALS:
    void compareRequested(const QString& left, const QString& right);

private:
    void refresh();

    NoteTextView* m_left;
    NoteTextView* m_right;
    QToolButton* m_pasteLeft;
    QToolButton* m_pasteRight;
    QPushButton* m_compare;
};

namespace CompareWindow {

// Puts the session into a new window; `onClose` runs once when it closes.
CompareWindowFrame* openCompareWindow(const CompareSession& session, std::function<void()> onClose = {});

// The File menu's entries. The sessions are built on a worker; the window opens when ready.
void compareFilesOrFolders();
void compareClipboardWithFile();
void newTextComparison();
// Compare in a text-entry window: the texts become temporary files, the window gives way to
// the comparison. A failure leaves it open with its texts.
void compareTypedTexts(const QString& left, const QString& right, QWidget* textWindow);

// Open windows, in opening order.
QList<CompareWindowFrame*> openWindows();
QList<QWidget*> textEntryWindows();

// True when the app may quit: at once with nothing unsaved, else after one alert answered
// "Don't Save", or "Save" with every save succeeding.
bool confirmQuitWithUnsavedComparisons();
// After the app's quit check agreed: the windows close as the quit closes them, without asking
// again.
void closeWithoutAsking();

}  // namespace CompareWindow
