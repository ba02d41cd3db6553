/*
 * Opens a conflicted file in a merge window of its own and looks after that window until it
 * closes. open() reads, decodes and parses the file, then builds a frame and a view that share one
 * MergeWindowState; the frame uses its touched and saved flags to decide whether closing needs a
 * question. Each window has a controller in a process-wide list, which the quit functions walk.
 * Closing runs onClose, then emits closing, which takes the controller off the list and has it
 * delete the frame.
 */
#include "compare/ui/merge/MergeWindow.h"

#include "common/SafeFile.h"
#include "compare/merge/MergeSession.h"
#include "compare/ui/merge/MergeView.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString mergeUnsavedNote =
    QStringLiteral("The file keeps its conflict markers, and Git still counts it as conflicted.");

// A local static, so the list is created on first use and shared by all the functions below.
QList<MergeWindowController*>& mergeControllers() {
    static QList<MergeWindowController*> list;
    return list;
}

}  // namespace

MergeWindowFrame::MergeWindowFrame(std::shared_ptr<MergeWindowState> state)
    : QWidget(nullptr), m_state(std::move(state)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Adding the view to the layout makes the frame its parent, so it is destroyed with the frame.
void MergeWindowFrame::setView(MergeView* view) {
    m_view = view;
    layout()->addWidget(view);
}

// An untouched merge closes freely, and so does a saved one; touched but not saved is the one case
// that asks.
bool MergeWindowFrame::shouldClose() const { return !m_state->touched || m_state->saved; }

// May run twice for one close. The first pass ignores the event and puts the question, which does
// not block; a confirmed answer calls close() again with m_closeConfirmed set, and that pass is
// accepted.
void MergeWindowFrame::closeEvent(QCloseEvent* event) {
    if (!m_handled && !m_closeConfirmed && !shouldClose()) {
        event->ignore();
        askBeforeClosing();
        return;
    }
    event->accept();
    // Set before the callback runs, so a further close event is accepted without reporting a
    // second time. onClose is likewise moved out of the state before it is called.
    if (std::exchange(m_handled, true)) return;
    if (std::function<void(bool)> onClose = std::exchange(m_state->onClose, {})) onClose(m_state->saved);
    Q_EMIT closing();
}

// While a question is open, another attempt to close only raises it.
void MergeWindowFrame::askBeforeClosing() {
    if (m_question) {
        m_question->raise();
        return;
    }
    m_question = new QMessageBox(QMessageBox::Warning, windowTitle().remove(QStringLiteral("[*]")),
                                 QStringLiteral("Close without saving the merge?"), QMessageBox::NoButton, this);
    m_question->setInformativeText(mergeUnsavedNote);
    QPushButton* cancel = m_question->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* discard = m_question->addButton(QStringLiteral("Close Without Saving"), QMessageBox::DestructiveRole);
    m_question->setDefaultButton(cancel);
    m_question->setEscapeButton(cancel);
    m_question->setWindowModality(Qt::WindowModal);
    QMessageBox* question = m_question;
    // Only the discard button closes the window; Escape counts as Cancel. After a Cancel,
    // m_closeConfirmed stays false and m_question is null, so the next attempt asks afresh. The
    // box is deleted later because this runs inside its own signal.
    connect(question, &QMessageBox::finished, this, [this, question, discard] {
        const bool close = question->clickedButton() == discard;
        question->deleteLater();
        m_question = nullptr;
        if (!close) return;
        m_closeConfirmed = true;
        this->close();
    });
    m_question->open();
}

MergeWindowController::MergeWindowController(MergeWindowFrame* window) : m_window(window) {}

// Deletes the frame and with it the view; a window already gone is null here, and deleting null
// does nothing.
MergeWindowController::~MergeWindowController() { delete m_window.data(); }

namespace MergeWindow {

QString MergeOpenError::message() const {
    return kind == Kind::unreadable ? QStringLiteral("can't read ") + path
                                    : path + QStringLiteral(" has no conflict markers to resolve");
}

// Returns nothing on success and an error otherwise. On an error no window has been made and
// onClose is not called.
std::optional<MergeOpenError> open(const QString& path, std::function<void(bool)> onClose,
                                   std::optional<MergeIndexSides> sides) {
    // A FIFO or a device would hold the window for good: regular files only, a link to one
    // being the file the person means.
    const SafeFile::Read read = SafeFile::read(path, -1, SafeFile::Links::follow);
    if (!read.ok()) return MergeOpenError{MergeOpenError::Kind::unreadable, path};
    // A byte-order mark stays in the text, so that Save writes it back.
    const auto utf8Text = [](const QByteArray& bytes) -> std::optional<QString> {
        // Stateless makes a sequence cut off at the end an error instead of leaving it pending for
        // a next call.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = decoder.decode(bytes);
        if (decoder.hasError()) return std::nullopt;
        return decoded;
    };
    std::optional<QString> utf8 = utf8Text(read.bytes);
    // Bytes that are not valid UTF-8 are read as Latin-1, which cannot fail as each byte is one
    // character: a file ending in the lone byte E9 falls back and shows é. The view gets the
    // encoding along with the document.
    const auto encoding = utf8 ? TextEncoding::utf8 : TextEncoding::isoLatin1;
    const QString text = utf8 ? *std::move(utf8) : QString::fromLatin1(read.bytes);
    // Git's whole-file choices, decoded as the file was; one that does not decode so cannot be
    // what a reading of the file gives.
    MergeReading reading;
    if (sides) {
        reading.markerSize = sides->markerSize;
        const auto decoded = [encoding, &utf8Text](const QByteArray& bytes) -> std::optional<QString> {
            if (encoding == TextEncoding::isoLatin1) return QString::fromLatin1(bytes);
            return utf8Text(bytes);
        };
        for (const auto& [ours, theirs] : sides->choices) {
            const std::optional<QString> oursText = decoded(ours), theirsText = decoded(theirs);
            // A choice is kept only if both of its sides decode; one failing side drops the pair.
            if (oursText && theirsText) reading.choices.append({*oursText, *theirsText});
        }
    }
    std::optional<MergeDocument> document = MergeDocument::parse(text, reading);
    if (!document) return MergeOpenError{MergeOpenError::Kind::noConflicts, path};
    if (sides) document->sideEnds = sides->ends;

    auto state = std::make_shared<MergeWindowState>();
    state->onClose = std::move(onClose);
    auto* frame = new MergeWindowFrame(state);
    QString name = QFileInfo(path).fileName();
    // "[*]" is where the edited mark goes; one in the name itself is written doubled.
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    frame->setWindowTitle(QStringLiteral("Merge: ") + name + QStringLiteral("[*]"));
    auto* view = new MergeView(path, *document, encoding, state);
    frame->setView(view);
    QRect area(QPoint(), QSize(1280, 760));
    // Without a primary screen the rectangle stays at the origin.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) area.moveCenter(screen->availableGeometry().center());
    frame->setGeometry(area);
    // Registered before the window is shown, so the view's handlers can mark or close it.
    state->window = frame;

    auto* controller = new MergeWindowController(frame);
    mergeControllers().append(controller);
    // closing is emitted from within the frame's closeEvent, and the controller's destructor
    // deletes the frame. deleteLater() puts that off until the handler has returned.
    QObject::connect(frame, &MergeWindowFrame::closing, controller, [controller] {
        mergeControllers().removeAll(controller);
        controller->deleteLater();
    });
    frame->show();
    frame->raise();
    frame->activateWindow();
    return std::nullopt;
}

// The live list, not a copy: closing a window removes its entry, so don't hold an iterator across
// a close.
const QList<MergeWindowController*>& openControllers() { return mergeControllers(); }

// True means quitting may go on. One question covers all the windows, and it blocks until
// answered; Cancel or Escape gives false.
bool confirmQuit() {
    bool unsaved = false;
    for (const MergeWindowController* controller : mergeControllers()) {
        if (const MergeWindowFrame* window = controller->window()) unsaved = unsaved || window->state()->unsaved();
    }
    if (!unsaved) return true;
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Orvel"), QStringLiteral("Quit with a merge not saved?"),
                      QMessageBox::NoButton);
    alert.setObjectName(QStringLiteral("mergeQuitAlert"));
    alert.setInformativeText(mergeUnsavedNote);
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* quit = alert.addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.setWindowModality(Qt::ApplicationModal);
    alert.exec();
    return alert.clickedButton() == quit;
}

void closeWithoutAsking() {
    for (MergeWindowController* controller : mergeControllers())
        if (MergeWindowFrame* window = controller->window()) window->confirmClose();
}

}  // namespace MergeWindow

#include "moc_MergeWindow.cpp"
