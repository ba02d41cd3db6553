#pragma once

#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

struct ConnectorRequest;

// The login of a connection that asks for a user name and password each time it connects. It is
// asked on a worker thread, shown on the GUI thread, and kept in memory until the program quits;
// only the last user name typed for a saved connection is stored, to pre-fill the next alert.
namespace AskedLogin {

inline constexpr char16_t cancelledText[] =
    u"Sign-in was cancelled. Open the connection again to enter a username and password.";
inline constexpr char16_t notHereText[] = u"Orvel could not ask for a login here. Open the connection again.";
inline constexpr char16_t noUserText[] = u"No username was entered. Open the connection again to sign in.";
inline constexpr char16_t lastUserKeyPrefix[] = u"askedLogin.lastUser.";

// The response codes of an alert: its first button, and the one the time limit stops it with.
inline constexpr int firstButtonResponse = 1000;
inline constexpr int timedOutResponse = -1001;

struct Outcome {
    enum class Kind { login, unavailable };
    Kind kind = Kind::unavailable;
    QString user;      // login
    QString password;  // login
    QString message;   // unavailable: for the person

    static Outcome login(const QString& user, const QString& password) { return {Kind::login, user, password, {}}; }
    static Outcome unavailable(const QString& message) { return {Kind::unavailable, {}, {}, message}; }
    bool isLogin() const { return kind == Kind::login; }
    bool operator==(const Outcome&) const = default;
};

// What the alert shows.
struct Prompt {
    QString name;   // the connection as the person knows it
    QString place;  // where it points; may be empty
    QString user;   // the user name to pre-fill; may be empty
    bool operator==(const Prompt&) const = default;
};

// The alert's side, implemented by the UI and registered at start-up. Called on the GUI thread
// only; it shows the alert modally and stops it after `limit`.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual Outcome presentAlert(const Prompt& prompt, std::chrono::milliseconds limit) = 0;
};

// The registered presenter; null removes it. Without one nothing is shown and the login is
// unavailable with notHereText.
void setPresenter(Presenter* presenter);

// How long an alert (this one and the keyboard-interactive one) stays up before it stops itself:
// 180 s. The waits follow from it: the asking thread waits 2 s longer, a second asker 5 s longer.
std::chrono::milliseconds alertLimit();
void setAlertLimit(std::chrono::milliseconds limit);

// The login for a request that asks each time. Blocks its thread while the person answers (up to
// the limit plus 5 s); on the GUI thread, and for an automation caller, it refuses at once.
Outcome resolve(const ConnectorRequest& request);
// How many threads wait for another thread's alert of this connection (tests and diagnostics).
int waitingFor(const QUuid& connectionID);
// Shows the alert through the GUI thread and waits for it (up to the limit plus 2 s).
Outcome prompt(const ConnectorRequest& request, const QString& name);
// On the GUI thread: the registered presenter's answer.
Outcome presentAlert(const Prompt& prompt);

// The connection's name; else its host (even an empty one); else "this connection".
QString displayName(const ConnectorRequest& request);
// The host after its first "@", and ":" and the port when there is one; "" without a host.
QString place(const ConnectorRequest& request);
// The stored last user of the saved connection; else the part of the host before its first "@".
QString defaultUser(const ConnectorRequest& request);
// What the automation refusal says about the connection named `name`.
QString automationRefusal(const QString& name);

// The alert's texts.
QString alertMessage(const Prompt& prompt);
QString alertInformative(const Prompt& prompt);
// Maps the alert's response and field texts to the outcome: the first button with a user name
// that is not blank gives the login (the user trimmed, the password as typed).
Outcome outcomeOfAlert(int response, const QString& userText, const QString& passwordText);

// Trims blanks and tabs from both ends, keeping line breaks.
QString trimmedBlanks(const QString& text);

bool looksLikeRejectedLogin(const QString& message, const std::optional<QString>& hint);
// Forgets the remembered login of a connection whose connect failed with a rejected login; the
// stored last user stays.
void forgetIfRejected(const std::optional<QUuid>& connectionID, const QString& message,
                      const std::optional<QString>& hint);

}  // namespace AskedLogin
