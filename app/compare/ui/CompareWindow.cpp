/*
 * Opens, tracks and closes comparison windows. Two paths or texts become a session on a worker
 * thread, and the GUI thread then puts the session into a frame that is kept in a static list
 * until it closes. Temporary folders change hands on the way: until a session lists them, the step
 * that made them must delete them on failure; afterwards the frame deletes them when it closes.
 * Closing and quitting both consult the frame's edit state, and the quit check reads the list of
 * open frames.
 */
#include "compare/ui/CompareWindow.h"
#include "compare/ui/CompareWindowTesting.h"

#include "common/prefs/OrvelPreferences.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/CompareRootModel.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareChooser.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareSidesBar.h"
#include "compare/ui/merge/EditQuestion.h"
#include "widgets/ui/text/NoteTextView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"
#include "common/threads/FutureDelivery.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// The open comparison frames in opening order. The list owns nothing: openCompareWindow adds a
// frame, its closing handler takes it out, and a QPointer turns null if a frame is destroyed in
// another way.
QList<QPointer<CompareWindowFrame>>& frames() {
    static QList<QPointer<CompareWindowFrame>> list;
    return list;
}

QList<QPointer<QWidget>>& textWindows() {
    static QList<QPointer<QWidget>> list;
    return list;
}

// Returns a reference to the pointer itself so that setSuite can assign through it; null means no
// override.
DefaultsSuite*& suiteOverride() {
    static DefaultsSuite* suite = nullptr;
    return suite;
}

// Looked up at each call. A window gets its suite when it opens, so a later override reaches just
// the windows opened after it.
DefaultsSuite& suite() { return suiteOverride() ? *suiteOverride() : OrvelPreferences::shared().defaults(); }

QString caption(const CompareSession& session) {
    // "[*]" is where the edited mark goes; one in a name is written doubled.
    QString title = compareWindowTitle(session);
    // Qt shows a doubled placeholder as literal text and replaces a single one with the edited
    // mark. A title "a[*].txt" thus becomes "a[*][*].txt[*]", and just the last one reacts to
    // unsaved changes.
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return title + QStringLiteral("[*]");
}

// The title without the edited mark's placeholder, for the quit question.
constexpr const char* plainTitle = "compareTitle";

// Sets both forms together, so that the quit question names the window as its title bar does after
// a retitle.
void setTitle(QWidget* window, const CompareSession& session) {
    window->setProperty(plainTitle, compareWindowTitle(session));
    window->setWindowTitle(caption(session));
}

// Centres within the screen area left free by panels and docks. On a free area of 1920 × 1040 at
// the origin, a 1100 × 680 window lands at left 410, top 180. Without a primary screen the window
// goes to the origin.
void centre(QWidget* window, QSize size) {
    QRect area(QPoint(), size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) area.moveCenter(screen->availableGeometry().center());
    window->setGeometry(area);
}

// Returns at once: the box is shown, not executed, so it lives on the heap and deletes itself when
// closed.
void alert(const QString& text, const QString& informative) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvel"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("compareAlert"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

// Builds the session on a worker and hands it back on the GUI thread; none when it failed.
void buildSession(const QString& left, const QString& right, std::function<void(std::optional<CompareSession>)> done) {
    // The paths are captured by value because the worker can outlive the caller's strings.
    auto built = QtConcurrent::run([left, right]() -> std::optional<CompareSession> {
        CompareEngine::SessionResult result = CompareEngine::session(left, right);
        if (auto* session = std::get_if<CompareSession>(&result)) return std::move(*session);
        return std::nullopt;
    });
    deliverFuture(std::move(built), qApp,
                  [done = std::move(done)](std::optional<std::optional<CompareSession>> session) {
                      // There are two layers of optional: the outer one is empty when the future
                      // brought no value, the inner one when the engine returned something other
                      // than a session. Both reach the caller as one empty result.
                      done(session ? std::move(*session) : std::nullopt);
                  });
}

QString parentFolder(const QString& file) { return QFileInfo(file).absolutePath(); }

}  // namespace

// The layout has to exist before setRootView, which adds the view to it. The edit state is a child
// of the frame and lives exactly as long.
CompareWindowFrame::CompareWindowFrame() : QWidget(nullptr), m_state(new CompareEditState(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    EditQuestion::install(*m_state, this);
}

void CompareWindowFrame::setRootView(CompareRootView* view) {
    m_root = view;
    layout()->addWidget(view);
}

// Can run twice for one close. With unsaved edits the first event is refused and the question is
// put; once that lets the close go on, m_confirmed is set and close() sends a second event, which
// passes the check.
void CompareWindowFrame::closeEvent(QCloseEvent* event) {
    if (!m_handled && !m_confirmed && m_state->unsaved()) {
        event->ignore();
        // The answer may come after the frame is gone, hence the QPointer.
        m_state->proceed(QStringLiteral("closing"), [self = QPointer(this)] {
            if (!self) return;
            self->m_confirmed = true;
            self->close();
        });
        return;
    }
    event->accept();
    // The flag is set before the work below, so a further close event, even one caused by that
    // work, is accepted without repeating it.
    if (std::exchange(m_handled, true)) return;
    // The model is closed before the temporary copies it may be comparing are deleted.
    if (m_root) m_root->model()->close();
    CompareEngine::removeTemporaryCopies(m_state->temporaryRoots);
    // The action is moved out before it is called, so the state no longer holds it and it cannot
    // run a second time.
    if (std::function<void()> onClose = std::exchange(m_state->onClose, {})) onClose();
    Q_EMIT closing();
}

TextEntryCompareView::TextEntryCompareView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(600, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    // Builds one pane and returns its editor and paste button through the reference parameters,
    // which are bound to the members.
    const auto makePane = [this](const QString& letter, NoteTextView*& editor, QToolButton*& paste) {
        auto* pane = new QWidget(this);
        auto* layout = new QVBoxLayout(pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QWidget(pane);
        header->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        row->addWidget(makeCompareLetterBadge(letter, header));
        row->addStretch(1);
        paste = new QToolButton(header);
        paste->setText(QStringLiteral("Paste"));
        paste->setToolTip(QStringLiteral("Replace ") + letter + QStringLiteral(" with the clipboard's text"));
        paste->setAccessibleName(QStringLiteral("Paste into ") + letter);
        row->addWidget(paste);
        layout->addWidget(header);
        layout->addWidget(new Divider(Qt::Horizontal, pane));
        editor = new NoteTextView(QString(), QStringLiteral("Text ") + letter, pane);
        layout->addWidget(editor, 1);
        NoteTextView* target = editor;
        connect(paste, &QToolButton::clicked, this, [target] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // Replaces the whole text of the pane; a clipboard without text leaves the pane as it
            // was.
            if (data && data->hasText()) target->setPlainText(data->text());
        });
        // refresh() uses m_compare, which is created further down, so the panes' text must not
        // change until then. The closing refresh() call sets the first state.
        connect(editor, &QPlainTextEdit::textChanged, this, &TextEntryCompareView::refresh);
        return pane;
    };
    panes->addWidget(makePane(QStringLiteral("A"), m_left, m_pasteLeft), 1);
    panes->addWidget(new Divider(Qt::Vertical, this));
    panes->addWidget(makePane(QStringLiteral("B"), m_right, m_pasteRight), 1);
    column->addLayout(panes, 1);
    column->addWidget(new Divider(Qt::Horizontal, this));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    auto* hint = new QLabel(QStringLiteral("Paste or type the two texts to compare."), this);
    hint->setFont(UiStyle::font(11.5));
    UiStyle::setTextColor(hint, UiStyle::secondary(hint->palette()));
    bar->addWidget(hint);
    bar->addStretch(1);
    m_compare = new QPushButton(QStringLiteral("Compare"), this);
    m_compare->setDefault(true);
    m_compare->setToolTip(QStringLiteral("Compare (Ctrl+Return)"));
    bar->addWidget(m_compare);
    column->addLayout(bar);
    // Shared by the button and the shortcuts. A shortcut fires even while the button is disabled,
    // so the check here is what stops a comparison of two empty panes.
    const auto compare = [this] {
        if (m_compare->isEnabled()) Q_EMIT compareRequested(m_left->toPlainText(), m_right->toPlainText());
    };
    connect(m_compare, &QPushButton::clicked, this, compare);
    // The panes take plain Return themselves; Ctrl+Return compares from anywhere in the window.
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, compare);
    }
    refresh();
}

// One filled pane is enough, so a text can be compared with an empty one; two empty panes cannot
// be compared.
void TextEntryCompareView::refresh() {
    m_compare->setEnabled(!m_left->toPlainText().isEmpty() || !m_right->toPlainText().isEmpty());
}

namespace CompareWindow {

// Order matters here: the close action and title are set first, then the root view is built on the
// edit state, and the closing handler is connected before the window is shown.
CompareWindowFrame* openCompareWindow(const CompareSession& session, std::function<void()> onClose) {
    auto* frame = new CompareWindowFrame;
    CompareEditState* state = frame->editState();
    state->onClose = std::move(onClose);
    setTitle(frame, session);
    auto* root = new CompareRootView(session, state, suite(), frame);
    frame->setRootView(root);
    QPointer<CompareWindowFrame> guard(frame);
    // The model's session can change while the window is open, so the title is taken from the
    // model and not from the session passed in.
    QObject::connect(root->model(), &CompareRootModel::retitled, frame, [guard] {
        if (guard) setTitle(guard, guard->rootView()->model()->session());
    });
    state->temporaryRoots.clear();
    // Folders are listed once each: roots {x, x} become {x}, so closing does not try to delete one
    // folder twice.
    for (const QString& root : session.temporaryRoots)
        if (!state->temporaryRoots.contains(root)) state->temporaryRoots.append(root);
    centre(frame, QSize(1100, 680));
    frames().append(frame);
    QObject::connect(frame, &CompareWindowFrame::closing, frame, [frame] {
        frames().removeAll(frame);
        // The signal comes from inside the frame's own close event, so deletion has to wait until
        // control is back in the event loop.
        frame->deleteLater();
    });
    frame->show();
    frame->raise();
    frame->activateWindow();
    // A text box that took the focus on showing gives it to the list, or to the window. Left
    // alone, activating the window (often after this step) focuses the first widget of its tab
    // chain, the sides bar's first button: so the step also acts while nothing has the focus yet,
    // and on a button.
    QTimer::singleShot(0, frame, [guard] {
        if (!guard) return;
        QWidget* focused = guard->focusWidget();
        // Focus on another kind of widget, such as the list itself, is left where it is.
        if (focused && !qobject_cast<QPlainTextEdit*>(focused) && !qobject_cast<QTextEdit*>(focused) &&
            !qobject_cast<QLineEdit*>(focused) && !qobject_cast<QAbstractButton*>(focused))
            return;
        // Takes the first item view found in the window. A comparison without one gives the focus
        // to the frame.
        if (auto* list = guard->findChild<QAbstractItemView*>())
            list->setFocus();
        else
            guard->setFocus();
    });
    return frame;
}

// Runs as a chain of callbacks: left choice, right choice, build, open. Each step copies what the
// next one needs, and cancelling either choice ends the chain quietly.
void compareFilesOrFolders() {
    CompareChooser::Request first;
    first.message = QStringLiteral("Choose the first file or folder to compare (the left side).");
    first.acceptLabel = QStringLiteral("Choose Left");
    CompareChooser::choose(first, [](std::optional<QString> left) {
        if (!left) return;
        CompareChooser::Request second;
        second.message = QStringLiteral("Choose what to compare ") + QFileInfo(*left).fileName() +
                         QStringLiteral(" with (the right side).");
        second.acceptLabel = QStringLiteral("Compare");
        CompareChooser::choose(second, [left](std::optional<QString> right) {
            if (!right) return;
            buildSession(*left, *right, [](std::optional<CompareSession> session) {
                if (!session) {
                    alert(QStringLiteral("Couldn't compare"),
                          QStringLiteral("One of the chosen items could not be read."));
                    return;
                }
                openCompareWindow(*session);
            });
        });
    });
}

void compareClipboardWithFile() {
    // Checked before the chooser opens, so nobody picks a file for a clipboard without usable
    // text. The temporary file is made after the choice, so cancelling leaves nothing to clean up.
    if (!EditQuestion::readClipboardText()) return;
    CompareChooser::Request request;
    request.message = QStringLiteral("Choose the file to compare the clipboard with.");
    request.acceptLabel = QStringLiteral("Compare");
    request.folders = false;
    CompareChooser::choose(request, [](std::optional<QString> file) {
        if (!file) return;
        const std::optional<CompareClipboard::File> copy = EditQuestion::makeClipboardFile(*file);
        if (!copy) return;
        buildSession(copy->file, *file, [copy = *copy](std::optional<CompareSession> session) {
            if (!session) {
                // No session has taken over the folder, so it is deleted here.
                CompareEngine::removeTemporaryCopies({copy.folder});
                return;
            }
            // The left path is a temporary file, so a readable name is shown in its place.
            session->leftDisplay = QStringLiteral("Clipboard");
            // From here on the window owns the folder and deletes it on closing.
            session->temporaryRoots = {copy.folder};
            openCompareWindow(*session);
        });
    });
}

void newTextComparison() {
    auto* window = new QWidget(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("New Text Comparison"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* entry = new TextEntryCompareView(window);
    QObject::connect(entry, &TextEntryCompareView::compareRequested, window,
                     [window](const QString& left, const QString& right) { compareTypedTexts(left, right, window); });
    layout->addWidget(entry);
    centre(window, QSize(900, 560));
    textWindows().append(window);
    // Qt clears QPointers before it emits destroyed(), so this window's entry is already null and
    // removing the nulls drops it. The receiver is the application because the window itself is
    // going away.
    QObject::connect(window, &QObject::destroyed, qApp, [] { textWindows().removeAll(nullptr); });
    window->show();
    window->raise();
    window->activateWindow();
}

void compareTypedTexts(const QString& left, const QString& right, QWidget* textWindow) {
    const std::optional<QString> a = CompareEngine::writeTemporaryText(left, QStringLiteral("Text A"));
    // The second text is not written when the first has failed, so on failure at most the first
    // file is there to remove.
    const std::optional<QString> b =
        a ? CompareEngine::writeTemporaryText(right, QStringLiteral("Text B")) : std::nullopt;
    if (!a || !b) {
        // Written copies that no session will list go at once.
        if (a) CompareEngine::removeTemporaryCopies({parentFolder(*a)});
        return;
    }
    const QStringList roots{parentFolder(*a), parentFolder(*b)};
    // The user can close the text window while the worker builds the session; the comparison then
    // still opens, at its default place.
    QPointer<QWidget> guard(textWindow);
    buildSession(*a, *b, [guard, roots](std::optional<CompareSession> session) {
        if (!session) {
            CompareEngine::removeTemporaryCopies(roots);
            return;
        }
        session->leftDisplay = QStringLiteral("Text A");
        session->rightDisplay = QStringLiteral("Text B");
        session->temporaryRoots = roots;
        // Read before close(), since the text window deletes itself on closing.
        const std::optional<QRect> frame = guard ? std::optional<QRect>(guard->geometry()) : std::nullopt;
        if (guard) guard->close();
        CompareWindowFrame* window = openCompareWindow(*session);
        // Replaces the centred default, so the comparison appears at the place and size of the
        // text window.
        if (frame) window->setGeometry(*frame);
    });
}

// Returns a copy, so a caller can loop over it while windows closing change the static list.
QList<CompareWindowFrame*> openWindows() {
    QList<CompareWindowFrame*> open;
    for (const QPointer<CompareWindowFrame>& frame : std::as_const(frames()))
        if (frame) open.append(frame);
    return open;
}

QList<QWidget*> textEntryWindows() {
    QList<QWidget*> open;
    for (const QPointer<QWidget>& window : std::as_const(textWindows()))
        if (window) open.append(window);
    return open;
}

bool confirmQuitWithUnsavedComparisons() {
    // The alert runs its own event loop, in which a window may close, so the frames are held by
    // QPointer and checked again before saving.
    QList<QPointer<CompareWindowFrame>> unsaved;
    QStringList lines;
    for (CompareWindowFrame* frame : openWindows()) {
        if (!frame->editState()->unsaved()) continue;
        unsaved.append(frame);
        // Gives one line per window: its plain title, then ": unsaved changes in " and what the
        // edit state reports.
        lines.append(frame->property(plainTitle).toString() + QStringLiteral(": unsaved changes in ") +
                     *frame->editState()->unsaved());
    }
    if (unsaved.isEmpty()) return true;
    const QString text =
        unsaved.size() == 1 ? QStringLiteral("Save the changes in your comparison before quitting?")
                            : QStringLiteral("Save the changes in %1 comparisons before quitting?").arg(unsaved.size());
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvel"), text, QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("compareQuitAlert"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (box.clickedButton() == dontSave) return true;
    // Cancel and Escape end here, and the app stays open.
    if (box.clickedButton() != save) return false;
    for (const QPointer<CompareWindowFrame>& frame : std::as_const(unsaved))
        if (frame && !frame->editState()->save()) return false;
    return true;
}

void closeWithoutAsking() {
    // Closes nothing itself: it marks the frames as confirmed, so their later close events skip
    // the question and still do their cleanup.
    for (CompareWindowFrame* frame : openWindows()) frame->confirmClose();
}

}  // namespace CompareWindow

namespace CompareWindowTesting {
void setSuite(DefaultsSuite* suite) { suiteOverride() = suite; }
}  // namespace CompareWindowTesting

#include "moc_CompareWindow.cpp"
