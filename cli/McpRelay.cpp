/*
 * Carries JSON-RPC messages between a pair of file descriptors and an HTTP endpoint on loopback.
 * run cuts the input into lines and hands them to Relay::handle, which posts each message through
 * exchange and writes what the reply holds, one message per line. Between messages the relay keeps
 * the endpoint with its token, the session ID and the client's initialize, so it can fetch a new
 * token or reopen a session without asking the client. Messages are handled one at a time, so
 * replies go out in the order the messages came in.
 */
#include "McpRelay.h"

#include "BoundedAppend.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace McpRelay {
namespace {

using Json = nlohmann::json;

struct Response {
    long status = 0;        // 0: no HTTP answer
    std::string transport;  // when status is 0: why
    std::string body;
    std::string contentType;
    std::string sessionID;
    bool tooLarge = false;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// libcurl may call this many times for one reply, so the bound applies to the sum in body, not to
// one piece. Returning fewer bytes than were given makes the transfer fail.
size_t takeBody(char* data, size_t size, size_t count, void* context) {
    auto* response = static_cast<Response*>(context);
    const size_t bytes = size * count;
    if (!appendBounded(response->body, data, bytes, maxBodyBytes)) {
        response->tooLarge = true;
        return 0;  // aborts the transfer
    }
    return bytes;
}

size_t takeHeader(char* data, size_t size, size_t count, void* context) {
    auto* response = static_cast<Response*>(context);
    const std::string line(data, size * count);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        // HTTP ignores the case of header names, so they are compared in lower case. The session
        // ID keeps its case because it is sent back as it came.
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "mcp-session-id")
            response->sessionID = value;
        else if (name == "content-type")
            response->contentType = lower(value);
    }
    return size * count;
}

// One request to the endpoint; never anywhere but the address checked before.
Response exchange(const std::string& method, const Endpoint& endpoint, const std::string& sessionID,
                  const std::string& body) {
    Response response;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        response.transport = "could not start an HTTP request";
        return response;
    }
    curl_slist* headers = nullptr;
    const std::string authorization = "Authorization: Bearer " + endpoint.token;
    headers = curl_slist_append(headers, authorization.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
    const std::string session = "Mcp-Session-Id: " + sessionID;
    if (!sessionID.empty()) headers = curl_slist_append(headers, session.c_str());
    // libcurl does not copy the list, so it has to live until the transfer is done.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, endpoint.url.c_str());
    // The token goes to loopback only: no proxy from the environment, no redirects, http alone.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, takeHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the data; the caller's string outlives the
        // transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    const CURLcode code = curl_easy_perform(c);
    // Checked before code, because the abort from takeBody also shows up as a curl error and would
    // hide the real reason. The partial body is dropped.
    if (response.tooLarge) {
        response.status = 0;
        response.transport = "the reply exceeds " + std::to_string(maxBodyBytes >> 20) + " MiB";
        response.body.clear();
        return response;
    }
    if (code != CURLE_OK) {
        response.transport = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
        return response;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// The JSON-RPC messages of a 200 body: one JSON value, or the data of each server-sent event.
std::optional<std::vector<Json>> messagesOf(const Response& response) {
    std::vector<Json> messages;
    if (response.contentType.rfind("text/event-stream", 0) == 0) {
        std::string data;
        bool any = false;
        std::size_t start = 0;
        const std::string& body = response.body;
        // The bound includes body.size(), which gives one more empty line after a final newline:
        // "data: 1\n" has 8 bytes, so the second pass starts at 8 and completes the event.
        while (start <= body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            std::string line = body.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) {
                // any is false for a block without data lines, such as a comment that keeps the
                // stream alive; parsing its empty text would fail the whole reply.
                if (any) {
                    Json message = Json::parse(data, nullptr, false);
                    if (message.is_discarded()) return std::nullopt;
                    messages.push_back(std::move(message));
                }
                data.clear();
                any = false;
            } else if (line.rfind("data:", 0) == 0) {
                std::string piece = line.substr(5);
                if (!piece.empty() && piece[0] == ' ') piece.erase(0, 1);
                if (any) data += '\n';
                data += piece;
                any = true;
            }
            start = end + 1;
        }
        return messages;
    }
    Json message = Json::parse(response.body, nullptr, false);
    if (message.is_discarded()) return std::nullopt;
    messages.push_back(std::move(message));
    return messages;
}

// Holds the state of one client's session. tokens_ is a reference, so the source has to outlive
// the relay; out_ is not closed here.
class Relay {
public:
    Relay(const TokenSource& tokens, int out) : tokens_(tokens), out_(out) {}

    void handle(const std::string& line) {
        const Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded()) {
            write(Json{
                {"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "orvel: parse error"}}}});
            return;
        }
        // Only a message with both id and method is a request that needs an answer: a notification
        // has no id, and a client's own reply has no method. The pointer refers into message,
        // which lives until handle returns.
        const Json* id =
            message.is_object() && message.contains("id") && message.contains("method") ? &message["id"] : nullptr;
        std::string failure;
        if (!endpoint_ && !refetch(&failure)) {
            answerFailure(id, failure);
            return;
        }
        const std::string body = message.dump();
        Response response = exchange("POST", *endpoint_, sessionID_, body);
        // One retry with a freshly fetched token; a second 401 falls through to the HTTP error at
        // the end.
        if (response.status == 401) {
            if (!refetch(&failure)) {
                answerFailure(id, failure);
                return;
            }
            response = exchange("POST", *endpoint_, sessionID_, body);
        }
        // Kept whatever the answer was. value() throws on anything but an object, so a batch array
        // has to be ruled out first.
        if (message.is_object() && message.value("method", Json()) == "initialize") initialize_ = body;
        // The session is gone (a new token, or it was ended): the client's own initialize opens a
        // new one, whose answer the client already had, and the message goes again.
        if (response.status == 404 && !sessionID_.empty() && !initialize_.empty() && body != initialize_) {
            // If reopening fails, response still holds the 404 and the client gets that as its
            // error.
            sessionID_.clear();
            const Response opened = exchange("POST", *endpoint_, std::string(), initialize_);
            if (opened.status == 200 && !opened.sessionID.empty()) {
                sessionID_ = opened.sessionID;
                (void)exchange("POST", *endpoint_, sessionID_,
                               R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
                response = exchange("POST", *endpoint_, sessionID_, body);
            }
        }
        if (!response.sessionID.empty()) sessionID_ = response.sessionID;
        if (response.status == 202) return;
        if (response.status == 200) {
            if (const auto messages = messagesOf(response)) {
                for (const Json& m : *messages) write(m);
                return;
            }
            answerFailure(id, "the MCP server's reply is not JSON");
            return;
        }
        answerFailure(id, response.status != 0 ? "HTTP " + std::to_string(response.status) : response.transport);
    }

    void finish() {
        // Tells the server that the session is over. Without a session there is nothing to end,
        // and the answer is ignored.
        if (endpoint_ && !sessionID_.empty()) (void)exchange("DELETE", *endpoint_, sessionID_, {});
    }

private:
    bool refetch(std::string* failure) {
        // Cleared first, so a failed fetch leaves no old token in use and the next message fetches
        // again. endpoint_ is set only after the address has passed the check.
        endpoint_.reset();
        Fetched fetched = tokens_();
        if (!fetched.endpoint) {
            *failure = fetched.error;
            return false;
        }
        if (!isLoopbackEndpoint(fetched.endpoint->url)) {
            *failure =
                "refused the MCP address \"" + fetched.endpoint->url + "\": only http://127.0.0.1:<port>/mcp is used";
            std::fprintf(stderr, "orvel: %s\n", failure->c_str());
            return false;
        }
        endpoint_ = std::move(fetched.endpoint);
        return true;
    }

    // A request is never left waiting; a notification gets no line.
    void answerFailure(const Json* id, const std::string& why) {
        std::fprintf(stderr, "orvel: %s\n", why.c_str());
        if (id == nullptr) return;
        write(Json{{"jsonrpc", "2.0"}, {"id", *id}, {"error", {{"code", -32603}, {"message", "orvel: " + why}}}});
    }

    void write(const Json& message) {
        // Newlines inside strings are escaped, so one message is one line. The replace handler
        // puts U+FFFD for invalid UTF-8, where the default would throw.
        const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(out_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += std::size_t(n);
        }
    }

    const TokenSource& tokens_;
    int out_;
    std::optional<Endpoint> endpoint_;
    std::string sessionID_;
    // The client's initialize, as it was sent.
    std::string initialize_;
};

}  // namespace

bool isLoopbackEndpoint(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    const std::string suffix = "/mcp";
    // Being longer than both parts together means that the port has at least one character, so
    // port[0] below exists, and that prefix and suffix cannot overlap.
    if (url.size() <= prefix.size() + suffix.size() || url.compare(0, prefix.size(), prefix) != 0 ||
        url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string port = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
    // Five characters at most keep stoi from overflowing, 99999 being the largest value; 65536
    // then fails the range check.
    if (port.size() > 5 || port[0] == '0') return false;
    // Digits alone also rule out a user part or a further path between prefix and suffix.
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

int run(const TokenSource& tokens, int in, int out) {
    // Has to come before the first request, and the cleanup after finish, which may still make
    // one.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Relay relay(tokens, out);
    std::string pending;
    bool skipping = false;  // inside a line over the bound
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        // One read can hold several lines or part of one. With "a\nb" the first pass handles a and
        // sets start to 2; the second finds no newline and leaves b in pending for the next read.
        for (;;) {
            const char* at = static_cast<const char*>(std::memchr(buffer + start, '\n', std::size_t(n) - start));
            const std::size_t end = at ? std::size_t(at - buffer) : std::size_t(n);
            if (!skipping && !appendBounded(pending, buffer + start, end - start, maxBodyBytes)) {
                std::fprintf(stderr, "orvel: a message on stdin exceeds %zu MiB; dropped\n", maxBodyBytes >> 20);
                pending.clear();
                // The rest of the long line is passed over up to its newline, so its tail is not
                // taken for a message.
                skipping = true;
            }
            if (!at) break;
            if (!skipping && !trimmed(pending).empty()) relay.handle(pending);
            pending.clear();
            skipping = false;
            start = end + 1;
        }
    }
    // The input may end without a newline; the last line counts all the same.
    if (!skipping && !trimmed(pending).empty()) relay.handle(pending);
    relay.finish();
    curl_global_cleanup();
    return 0;
}

}  // namespace McpRelay
