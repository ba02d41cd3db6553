#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

// The questions an SSH server asks during keyboard-interactive sign-in, as the core hands them
// to the application.
struct InteractiveAuthRequest {
    struct Prompt {
        QString text;
        bool echo = false;  // the answer may be shown while typed
        bool operator==(const Prompt&) const = default;
    };
    QString host;
    QString user;
    std::optional<QString> name;
    std::optional<QString> instruction;
    QList<Prompt> prompts;

    bool operator==(const InteractiveAuthRequest&) const = default;

    // None for malformed JSON, a missing host, user or prompts, or a prompt without text or echo.
    static std::optional<InteractiveAuthRequest> decode(const QByteArray& json);
};

struct InteractiveAuthAnswer {
    QStringList answers;
    std::optional<bool> cancelled;  // written only when set

    static InteractiveAuthAnswer cancel() { return {{}, true}; }
    bool operator==(const InteractiveAuthAnswer&) const = default;
    // Compact JSON: {"answers":["a"]} or {"answers":[],"cancelled":true}.
    std::string encode() const;
};

// The alert's side, implemented by the UI and registered at start-up. Called on the GUI thread
// only; it shows the alert modally and stops it after `limit`.
class InteractivePresenter {
public:
    virtual ~InteractivePresenter() = default;
    virtual InteractiveAuthAnswer presentAlert(const InteractiveAuthRequest& request,
                                               std::chrono::milliseconds limit) = 0;
};

// The core's keyboard-interactive handler: the questions go to the person on the GUI thread while
// the core's dialling thread waits. Nothing typed is kept.
namespace InteractiveAuth {

// Null removes it; without one every set of questions is answered as cancelled.
void setPresenter(InteractivePresenter* presenter);

// The body of the C entry: a malloc'ed compact JSON answer, or null (no text, on the GUI thread,
// a request that does not decode, no answer in time). Work done for an automation caller is
// answered as cancelled at once: a server's question text must not reach the person as if the
// person had asked for it.
char* handleRequest(const char* json);
// Posts the alert to the GUI thread and waits for it up to `limit` plus 2 s; none when the wait
// runs out.
std::optional<InteractiveAuthAnswer> askOnMainThread(const InteractiveAuthRequest& request,
                                                     std::chrono::milliseconds limit);
// On the GUI thread: the registered presenter's answer.
InteractiveAuthAnswer presentAlert(const InteractiveAuthRequest& request, std::chrono::milliseconds limit);

// The longest server text shown; longer ones are cut and end in "…".
inline constexpr qsizetype shownTextLimit = 2000;
// A server's text as the person may see it: control characters (but line breaks, which become
// "\n", and tabs, which become blanks) and bidirectional overrides, embeddings, isolates and
// marks removed, then cut at shownTextLimit.
QString shownText(const QString& serverText);

// The alert's texts, the server's parts through shownText().
QString alertMessage(const InteractiveAuthRequest& request);
QString alertInformative(const InteractiveAuthRequest& request);
// A question as its label shows it: blanks trimmed, line breaks kept.
QString promptLabel(const InteractiveAuthRequest::Prompt& prompt);
// The first button gives every field's text as typed; anything else is a cancel.
InteractiveAuthAnswer answerOfAlert(int response, const QStringList& fieldTexts);

// Hands the C entry to the core once; it is never cleared.
void registerWithCore();

}  // namespace InteractiveAuth

// The C function handed to the core.
extern "C" char* orvelInteractiveHandleRequest(char* request);
