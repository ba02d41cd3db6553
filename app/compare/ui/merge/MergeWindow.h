#pragma once

// Merge windows: a local file with conflict markers opens in a window of its own (1280 × 760,
// centred, "Merge: " and the file's name) holding the merge view. Closing an unsaved merge asks
// first; the opener's close action learns whether the merge was saved; the app's quit check asks
// once for every unsaved merge. GUI thread only.
#include "compare/merge/MergeDocument.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MergeView;
struct MergeWindowState;

// The window itself. Its close event stands for the question before an unsaved merge goes and
// for the close handling, which runs once however the window closes.
class MergeWindowFrame : public QWidget {
    Q_OBJECT
public:
    explicit MergeWindowFrame(std::shared_ptr<MergeWindowState> state);

    const std::shared_ptr<MergeWindowState>& state() const { return m_state; }
    MergeView* view() const { return m_view; }
    void setView(MergeView* view);
    // The "Close without saving the merge?" sheet while it is shown.
    QMessageBox* closeQuestion() const { return m_question; }

    // Whether the window may close now: only while nothing was answered or the merge is saved.
    bool shouldClose() const;
    // Once the quit check has agreed, closing asks nothing more.
    void confirmClose() { m_closeConfirmed = true; }

Q_SIGNALS:
    // Once, after the opener's close action has run.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void askBeforeClosing();

    std::shared_ptr<MergeWindowState> m_state;
    MergeView* m_view = nullptr;
    QPointer<QMessageBox> m_question;
    bool m_closeConfirmed = false;
    bool m_handled = false;
};

// Keeps one merge window alive while it is listed.
class MergeWindowController : public QObject {
    Q_OBJECT
public:
    explicit MergeWindowController(MergeWindowFrame* window);
    ~MergeWindowController() override;

    MergeWindowFrame* window() const { return m_window; }

private:
    QPointer<MergeWindowFrame> m_window;
};

namespace MergeWindow {

struct MergeOpenError {
    enum class Kind { unreadable, noConflicts };
    Kind kind = Kind::unreadable;
    QString path;

    bool operator==(const MergeOpenError&) const = default;
    // "can't read <path>" or "<path> has no conflict markers to resolve".
    QString message() const;
};

// Opens a new window for the file; `onClose` is called once when it closes, with whether the
// merge was saved. A file that cannot be read (missing, not a regular file) or that holds no
// complete conflict opens nothing and gives the error. With git's index sides known, the markers
// are read at the path's marker length and as git wrote them where content lines look like
// markers, and a conflict at the end of the file is saved ending as its side did.
std::optional<MergeOpenError> open(const QString& path, std::function<void(bool)> onClose = {},
                                   std::optional<MergeIndexSides> sides = std::nullopt);

// Every open merge window's controller, in opening order.
const QList<MergeWindowController*>& openControllers();

// True when the app may quit: at once with no unsaved merge, else after one application-modal
// "Quit with a merge not saved?" answered "Quit Anyway". Closes nothing.
bool confirmQuit();
// After the app's quit check agreed: the windows close as the quit closes them, without asking
// again.
void closeWithoutAsking();

}  // namespace MergeWindow
