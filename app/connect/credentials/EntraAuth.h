#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>
#include <QUuid>

// Microsoft Entra sign-in in the application: the callback the connection core sends its
// sign-in events to. Cache events are answered at once on the calling core thread from the
// secret store; what the person sees goes to the GUI thread, queued, never waited for.

// What the sign-in panel shows.
struct EntraSignInStep {
    enum class Kind { browser, deviceCode };
    Kind kind = Kind::browser;
    QString account;
    QUrl url;      // browser: the sign-in page; deviceCode: the page where the code is entered
    QString code;  // deviceCode only

    static EntraSignInStep browser(const QString& account, const QUrl& url) {
        return {Kind::browser, account, url, {}};
    }
    static EntraSignInStep deviceCode(const QString& account, const QString& code, const QUrl& page) {
        return {Kind::deviceCode, account, page, code};
    }
    bool operator==(const EntraSignInStep&) const = default;
};

// The panel's side, implemented by the UI and registered at start-up. Called on the GUI
// thread only.
class EntraSignInPanel {
public:
    virtual ~EntraSignInPanel() = default;
    virtual void openBrowser(const QUrl& url) = 0;
    virtual void present(const EntraSignInStep& step) = 0;
    virtual void dismiss() = 0;
};

namespace EntraAuth {

// The secret store item that holds the core's token cache (slot secret, this device only).
const QUuid& cacheItemID();
// Where a device code is entered when the core names no usable page.
QUrl deviceLoginPage();
// Only https pages are opened or shown: the page comes from the identity service's answer.
bool isShowablePage(const QUrl& url);

// The callback: the event as text in, a malloc'ed JSON text or null out (the core frees it).
char* handleEvent(const char* request);

// The panel the events drive (GUI thread; null removes it). Without one nothing is shown and
// that is logged; the sign-in then ends by its limit or a cancel.
void setPanel(EntraSignInPanel* panel);
EntraSignInPanel* panel();

// Registers handleEvent with the core (QXSetEntraHandler).
void registerWithCore();

// Forgets every sign-in: deletes the cache item on the core-call executor. True once the item
// is gone (also when there was none); false when the keyring refused or could not be asked.
QFuture<bool> signOut();

}  // namespace EntraAuth

// The C function handed to the core.
extern "C" char* orvelEntraHandleEvent(char* request);
