/*
 * Carries a server's sign-in questions from a core thread to the person and the answer back as
 * JSON. handleRequest answers automation callers itself; for others it decodes the text and calls
 * askOnMainThread, which posts presentAlert to the GUI thread and blocks on a semaphore until the
 * alert is answered or time runs out. The registered presenter is the state these steps share. The
 * text helpers prepare what the alert shows, and answerOfAlert turns its result into the answer
 * that encode writes.
 */
#include "connect/ssh/InteractiveAuth.h"

#include "common/threads/MainThread.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/CoreCallExecutor.h"
#include "qx.h"
#include "telemetry/sessions/CallerContext.h"

#include <QSemaphore>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using InteractiveJson = nlohmann::ordered_json;

// Held but not owned: nothing here deletes the presenter. Atomic because setting it and reading it
// may happen on different threads.
std::atomic<InteractivePresenter*> interactivePresenter{nullptr};

// Absent and null read as none; any other non-text value makes the request unreadable.
bool readOptionalText(const InteractiveJson& j, const char* key, std::optional<QString>& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

}  // namespace

std::optional<InteractiveAuthRequest> InteractiveAuthRequest::decode(const QByteArray& json) {
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value and ends as none.
    const InteractiveJson j = InteractiveJson::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto host = j.find("host");
    const auto user = j.find("user");
    const auto prompts = j.find("prompts");
    if (host == j.end() || !host->is_string() || user == j.end() || !user->is_string() || prompts == j.end() ||
        !prompts->is_array())
        return std::nullopt;
    InteractiveAuthRequest request;
    request.host = QString::fromStdString(host->get<std::string>());
    request.user = QString::fromStdString(user->get<std::string>());
    if (!readOptionalText(j, "name", request.name) || !readOptionalText(j, "instruction", request.instruction))
        return std::nullopt;
    // One bad prompt rejects the whole request instead of being skipped, so a decoded list keeps
    // the count and order it arrived in. An empty array is accepted and gives no prompts.
    for (const InteractiveJson& p : *prompts) {
        if (!p.is_object()) return std::nullopt;
        const auto text = p.find("text");
        const auto echo = p.find("echo");
        if (text == p.end() || !text->is_string() || echo == p.end() || !echo->is_boolean()) return std::nullopt;
        request.prompts.append({QString::fromStdString(text->get<std::string>()), echo->get<bool>()});
    }
    return request;
}

std::string InteractiveAuthAnswer::encode() const {
    InteractiveJson j = InteractiveJson::object();
    j["answers"] = InteractiveJson::array();
    for (const QString& a : answers) j["answers"].push_back(a.toStdString());
    // A set value is written even when it is false; the key is left out only when there is no
    // value.
    if (cancelled) j["cancelled"] = *cancelled;
    return j.dump();
}

namespace InteractiveAuth {

void setPresenter(InteractivePresenter* presenter) { interactivePresenter.store(presenter); }

char* handleRequest(const char* json) {
    if (!json) return nullptr;
    // askOnMainThread blocks until the GUI thread has run the alert, so called from that thread it
    // would hold up the very work it waits for.
    if (CoreCallExecutor::onGuiThread()) return nullptr;
    std::optional<InteractiveAuthAnswer> answer;
    // Tested before decoding, so an automation caller gets a cancel even for text that would not
    // decode.
    if (ConnectionLog::taskCaller()) {
        // Automation may have dialled a server it controls; its questions never reach the person.
        answer = InteractiveAuthAnswer::cancel();
    } else {
        const std::optional<InteractiveAuthRequest> request =
            InteractiveAuthRequest::decode(QByteArray(json, qsizetype(std::strlen(json))));
        if (!request) return nullptr;
        answer = askOnMainThread(*request, AskedLogin::alertLimit());
    }
    if (!answer) return nullptr;
    try {
        // The copy outlives the temporary string and comes from malloc, so it is released with
        // free, not delete. The catch keeps an exception from encode out of the C caller.
        return ::strdup(answer->encode().c_str());
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<InteractiveAuthAnswer> askOnMainThread(const InteractiveAuthRequest& request,
                                                     std::chrono::milliseconds limit) {
    // Shared, not on the stack: the wait may give up while the alert is still queued or open, and
    // the posted work then still has its own hold on the semaphore and the box it writes to.
    auto done = std::make_shared<QSemaphore>(0);
    auto box = std::make_shared<std::optional<InteractiveAuthAnswer>>();
    const bool posted = MainThread::post([done, box, request, limit] {
        *box = presentAlert(request, limit);
        done->release();
    });
    if (!posted) return std::nullopt;
    // The extra 2 s let an alert that is stopped at its limit still deliver its answer: a limit of
    // 60000 ms waits up to 62000. The release comes after the write to the box, so a successful
    // acquire sees the finished answer.
    if (!done->tryAcquire(1, int(limit.count() + 2000))) return std::nullopt;
    return *box;
}

InteractiveAuthAnswer presentAlert(const InteractiveAuthRequest& request, std::chrono::milliseconds limit) {
    // Loaded once, so the null test and the call use the same pointer even if setPresenter runs in
    // between.
    InteractivePresenter* presenter = interactivePresenter.load();
    if (!presenter) return InteractiveAuthAnswer::cancel();
    return presenter->presentAlert(request, limit);
}

QString alertMessage(const InteractiveAuthRequest& request) {
    return request.host + QStringLiteral(" is asking ") + request.user + QStringLiteral(" to sign in");
}

QString shownText(const QString& serverText) {
    QString text = serverText;
    // Pairs go first: if single carriage returns were replaced before them, "a\r\nb" would become
    // "a\n\nb". Tabs must also be replaced before the removal below, which would drop them as
    // controls.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(u'\t', u' ');
    // Controls could move the cursor of a terminal the text is copied to; bidirectional
    // formatting can make the text read as something it is not.
    text.removeIf([](QChar c) {
        // The line break is itself a control character, so it is let through before the category
        // test. The listed code points are format characters, which that category does not cover.
        const char16_t u = c.unicode();
        if (u == u'\n') return false;
        return c.category() == QChar::Other_Control || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) ||
               u == 0x200e || u == 0x200f || u == 0x061c;
    });
    if (text.size() <= shownTextLimit) return text;
    // Sizes count UTF-16 units. If unit 1999 is the first half of a pair, its second half would
    // fall beyond the cut, so 1999 units are kept instead of 2000; the ellipsis is added on top.
    qsizetype cut = shownTextLimit;
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QChar(0x2026);
}

QString alertInformative(const InteractiveAuthRequest& request) {
    QStringList lines;
    if (request.name && !request.name->isEmpty()) lines << shownText(*request.name);
    if (request.instruction && !request.instruction->isEmpty()) lines << shownText(*request.instruction);
    // A text made only of removed characters passes the empty tests above but comes out of
    // shownText empty; dropping it here avoids a blank line.
    lines.removeAll(QString());
    lines << QStringLiteral("Nothing typed here is saved.");
    return lines.join(u'\n');
}

QString promptLabel(const InteractiveAuthRequest::Prompt& prompt) {
    return AskedLogin::trimmedBlanks(shownText(prompt.text));
}

InteractiveAuthAnswer answerOfAlert(int response, const QStringList& fieldTexts) {
    if (response != AskedLogin::firstButtonResponse) return InteractiveAuthAnswer::cancel();
    // With no cancelled value encode writes the answers alone: fields "a" and "b" give
    // {"answers":["a","b"]}.
    return {fieldTexts, std::nullopt};
}

void registerWithCore() {
    static std::once_flag once;
    // A concurrent second caller waits until the first has installed the handler, so it is in
    // place whenever this returns.
    std::call_once(once, [] { QXSetInteractiveHandler(orvelInteractiveHandleRequest); });
}

}  // namespace InteractiveAuth

extern "C" char* orvelInteractiveHandleRequest(char* request) { return InteractiveAuth::handleRequest(request); }
