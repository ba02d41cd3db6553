/*
 * Answers the core's sign-in events, which arrive as JSON text through orvelEntraHandleEvent and
 * are decoded and carried out in handleEvent. Cache events work on one keychain item on the
 * calling thread, while the events for a page, a device code and the end of the sign-in are posted
 * to the GUI thread for the registered panel. The reply is the cache data, an empty object or
 * null, null meaning that the event was not handled. signOut deletes the same keychain item from
 * the executor.
 */
#include "connect/credentials/EntraAuth.h"

#include "common/DebugLog.h"
#include "common/threads/MainThread.h"
#include "connect/CoreCallExecutor.h"
#include "qx.h"
#include "security/KeychainStore.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

EntraSignInPanel* registeredPanel = nullptr;  // GUI thread only

char* entraAnswer(const Json& answer) {
    std::string text;
    try {
        // dump throws when a string isn't valid UTF-8; the caller then gets null instead of an
        // exception.
        text = answer.dump();
    } catch (const Json::exception&) {
        return nullptr;
    }
    // One byte more than the text, for the closing zero that c_str brings along in the copy.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

struct EntraEvent {
    std::string event;
    std::optional<std::string> data, url, account, userCode, verificationURL;
};

// Standard decoding: `event` is required; the optional keys must be texts when present.
std::optional<EntraEvent> decodeEntraEvent(const char* request) {
    // With exceptions turned off, a parse error gives a discarded value, which is not an object
    // and fails the next test.
    const Json j = Json::parse(request, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto ev = j.find("event");
    if (ev == j.end() || !ev->is_string()) return std::nullopt;
    EntraEvent out;
    out.event = ev->get<std::string>();
    const auto optionalText = [&](const char* key, std::optional<std::string>& into) {
        const auto it = j.find(key);
        // A missing key and a JSON null both leave the field unset. A value of another type
        // refuses the whole event, so "done" with the number 5 as its url is rejected although
        // "done" never uses a url.
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        into = it->get<std::string>();
        return true;
    };
    if (!optionalText("data", out.data) || !optionalText("url", out.url) || !optionalText("account", out.account) ||
        !optionalText("userCode", out.userCode) || !optionalText("verificationURL", out.verificationURL))
        return std::nullopt;
    return out;
}

QString qText(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

// Runs on the GUI thread with the registered panel, or logs that there is none.
void withPanel(std::function<void(EntraSignInPanel&)> work) {
    MainThread::post([work = std::move(work)] {
        // Looked up when the job runs, not when it is posted, so a panel removed in between is not
        // called.
        if (!registeredPanel) {
            debugLog(LogCategory::connections, [] {
                return QStringLiteral("Microsoft Entra sign-in: no sign-in panel is registered; nothing is shown");
            });
            return;
        }
        work(*registeredPanel);
    });
}

}  // namespace

namespace EntraAuth {

const QUuid& cacheItemID() {
    static const QUuid id(QStringLiteral("5D8E2914-6376-2396-C994-236648953831"));
    return id;
}

QUrl deviceLoginPage() { return QUrl(QStringLiteral("https://microsoft.com/devicelogin")); }

bool isShowablePage(const QUrl& url) {
    // "https:login" parses as a valid address without a host, hence the last test.
    return url.isValid() && url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

char* handleEvent(const char* request) {
    if (!request) return nullptr;
    const auto ev = decodeEntraEvent(request);
    if (!ev) return nullptr;
    const Json empty = Json::object();

    if (ev->event == "cacheLoad") {
        // The secret store blocks on D-Bus: never on the GUI thread.
        if (MainThread::isCurrent()) return nullptr;
        const auto stored = KeychainStore::read(cacheItemID(), SecretSlot::secret);
        // When nothing could be read, the reply still carries a data key with an empty text, which
        // sets it apart from the null of a refused event.
        return entraAnswer(Json{{"data", stored ? stored->toStdString() : std::string()}});
    }
    if (ev->event == "cacheStore") {
        // Saving and deleting use the same blocking store as the load. Missing or empty data
        // deletes the item instead of storing an empty text.
        if (MainThread::isCurrent()) return nullptr;
        // A failed save is not reported: the next sign-in simply asks again.
        if (ev->data && !ev->data->empty())
            KeychainStore::save(QString::fromStdString(*ev->data), cacheItemID(), SecretSlot::secret,
                                SecretScope::thisDevice);
        else
            KeychainStore::deleteItem(cacheItemID(), SecretSlot::secret);
        return entraAnswer(empty);
    }
    if (ev->event == "openURL") {
        // Strict parsing leaves a malformed address invalid, where Qt's default mode would try to
        // repair it.
        const QUrl url(qText(ev->url), QUrl::StrictMode);
        if (ev->url && isShowablePage(url)) {
            const QString account = qText(ev->account);
            // The job can run after this call has returned, so it captures copies and nothing from
            // ev.
            withPanel([url, account](EntraSignInPanel& panel) {
                panel.openBrowser(url);
                panel.present(EntraSignInStep::browser(account, url));
            });
        }
        return entraAnswer(empty);
    }
    if (ev->event == "deviceCode") {
        const QUrl given(qText(ev->verificationURL), QUrl::StrictMode);
        // A missing or unsuitable page is replaced, so the person still has a place to enter the
        // code.
        const QUrl page = ev->verificationURL && isShowablePage(given) ? given : deviceLoginPage();
        const EntraSignInStep step = EntraSignInStep::deviceCode(qText(ev->account), qText(ev->userCode), page);
        withPanel([step](EntraSignInPanel& panel) { panel.present(step); });
        return entraAnswer(empty);
    }
    if (ev->event == "done") {
        withPanel([](EntraSignInPanel& panel) { panel.dismiss(); });
        return entraAnswer(empty);
    }
    return nullptr;
}

void setPanel(EntraSignInPanel* panel) { registeredPanel = panel; }
EntraSignInPanel* panel() { return registeredPanel; }

void registerWithCore() { QXSetEntraHandler(&orvelEntraHandleEvent); }

QFuture<bool> signOut() {
    return CoreCallExecutor::shared().submit(
        [] {
            // True takes both: the delete succeeded and a second look no longer finds the item.
            return KeychainStore::deleteItem(cacheItemID(), SecretSlot::secret) &&
                   !KeychainStore::exists(cacheItemID(), SecretSlot::secret);
        },
        CoreCallPriority::utility);
}

}  // namespace EntraAuth

extern "C" char* orvelEntraHandleEvent(char* request) {
    try {
        // An exception must not unwind into the C caller, so whatever is thrown becomes null.
        return EntraAuth::handleEvent(request);
    } catch (...) {
        return nullptr;
    }
}
