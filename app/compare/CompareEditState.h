#pragma once

// What one comparison window knows about unsaved edits: which side holds them, how to save or
// drop them, and the question asked before anything would throw them away. Also the window's
// title and the clipboard's text as a comparable file. GUI thread only.
#include "compare/CompareModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CompareEditState : public QObject {
    Q_OBJECT
public:
    enum class Answer { Save, Cancel, DontSave };
    struct Question {
        QString message;
        QString informative;
        QStringList buttons;  // in the order shown; the first is the default
    };
    // Shows the question and calls back once with the answer (the window's sheet, or a script).
    using Presenter = std::function<void(const Question&, std::function<void(Answer)>)>;

    explicit CompareEditState(QObject* parent = nullptr);

    // The window whose "windowModified" property carries the edited mark; may be none.
    void setWindow(QObject* window);
    QObject* window() const { return m_window; }
    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }

    const std::optional<QString>& unsaved() const { return m_unsaved; }
    void setUnsaved(const std::optional<QString>& unsaved, std::function<bool()> save, std::function<void()> discard);
    void clearUnsaved();

    // Runs the action at once when nothing is unsaved; otherwise asks first. `phrase` is what is
    // about to happen ("comparing again").
    void proceed(const QString& phrase, std::function<void()> action);
    static Question question(const QString& unsaved, const QString& phrase);
    // Runs the unsaved side's save action; true when it succeeds or there is none.
    bool save();

    QStringList temporaryRoots;
    std::function<void()> onClose;

Q_SIGNALS:
    void unsavedChanged();

private:
    void markWindow(bool edited);

    QPointer<QObject> m_window;
    Presenter m_presenter;
    std::optional<QString> m_unsaved;
    std::function<bool()> m_save;
    std::function<void()> m_discard;
};

// The label when it is not empty, else "<A's name> ↔ <B's name>", each the last component of
// the side's display text, else of its path.
QString compareWindowTitle(const CompareSession& session);

namespace CompareClipboard {

inline constexpr const char* noTextTitle = "The clipboard holds no text";
inline constexpr const char* noTextMessage = "Copy some text first, then compare again.";

// Told when the clipboard holds no text: the title and the message of the alert.
using NoTextAlert = std::function<void(const QString&, const QString&)>;

// The clipboard's text; none (after the alert) when it holds no text at all.
std::optional<QString> readText(const NoTextAlert& alert);
// "Clipboard." with the extension of the path when it has one, else "Clipboard".
QString fileName(const std::optional<QString>& extensionFrom);

struct File {
    QString file;
    QString folder;  // the private scratch sub-folder that holds it; the caller owns it
};
// The clipboard's text written to a private scratch file; none without text or when it cannot
// be written (only the first says so).
std::optional<File> makeFile(const std::optional<QString>& extensionFrom, const NoTextAlert& alert);

}  // namespace CompareClipboard
