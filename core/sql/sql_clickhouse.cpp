// ClickHouse through its HTTP interface over libcurl: one POST per statement, rows streamed as
// TabSeparatedWithNamesAndTypes unless the statement names another format. Credentials travel in
// headers, never in the URL; every URL value is percent-encoded. The pinned session is a
// session_id of our own; each statement carries a query_id of our own, so a cancel can abort the
// transfer and kill the query on the server.
#include "aws/sigv4.h"
#include "curl_library.h"
#include "netcause.h"
#include "sql/sql_clickhouse.h"
#include "sql/sql_clickhouse_rows.h"
#include "sql/sql_driver.h"
#include "sql/sql_exec.h"
#include "text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>

namespace qx::sql {

namespace {

constexpr long kClickHouseConnectSeconds = 15;
constexpr auto kClickHouseKillLimit = std::chrono::seconds(5);
constexpr int kSessionTimeout = 3600;        // the server's maximum
const std::string kDefaultUser = "default";  // the server's own user when none is named

using text::upper;

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && upper(s.substr(0, prefix.size())) == upper(prefix);
}

std::string randomHex(size_t bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string raw(bytes, '\0');
    QX_CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) == 1,
             "no random bytes for a ClickHouse id");
    std::string out;
    for (const char c : raw) {
        out += hex[static_cast<unsigned char>(c) >> 4];
        out += hex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// A host goes into the URL as it is: nothing in it may change the URL's shape.
bool plainHost(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || std::strchr("/?#@\\%", c)) return false;
    }
    return true;
}

Layout layoutOf(std::string_view format) {
    if (format == "TabSeparatedWithNamesAndTypes" || format == "TSVWithNamesAndTypes") return Layout::NamesAndTypes;
    if (format == "TabSeparatedWithNames" || format == "TSVWithNames") return Layout::Names;
    if (format == "TabSeparated" || format == "TSV") return Layout::Bare;
    return Layout::Text;
}

constexpr std::string_view kDefaultFormat = "TabSeparatedWithNamesAndTypes";

struct ClickHouseSettings {
    std::string base;  // scheme://host:port/
    bool secure = false;
    bool verify = false;
    std::string host;
    int port = 0;
    std::string user, password, database;
    bool readOnly = false;  // every request but the kill carries readonly=1
};

// One client "connection": a curl handle (kept-alive TCP/TLS connection underneath) driven through
// a multi handle so rows can be pulled line by line and a cancel can wake a waiting transfer.
class ChConn final : public DriverConn {
public:
    explicit ChConn(std::shared_ptr<const ClickHouseSettings> s) : s_(std::move(s)) {
        easy_ = curl().easy_init();
        multi_ = curl().multi_init();
        QX_CHECK(easy_ && multi_, "the HTTP client could not be set up");
    }
    ~ChConn() override {
        finish();
        curl().slist_free_all(headers_);
        curl().multi_cleanup(multi_);
        curl().easy_cleanup(easy_);
    }

    Failure ping(Context& ctx) override {
        auto r = exec(ctx, "SELECT 1");
        return r ? Failure() : Failure(r.error());
    }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override;
    Result<int64_t> exec(Context& ctx, const std::string& sql) override;

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        // No server-side parameters: each "?" outside quotes becomes a quoted literal.
        auto text = inlineArgs(sql, args, clickHouseLiteral);
        if (!text) return text.error();
        return exec(ctx, text.value());
    }

    // No transactions: begin and commit do nothing, and none is ever open.
    Failure begin(Context&) override { return std::nullopt; }
    Failure commit(Context&) override { return std::nullopt; }
    Failure rollback(Context&) override { return std::nullopt; }
    std::optional<bool> transactionOpen() override { return false; }

    // Called when this connection becomes the pinned session: from now on its statements share a
    // server session. No id is handed out for kills; a cancel kills by query_id instead.
    std::string sessionId(Context&) override {
        session_ = randomHex(16);
        sessionStarted_ = false;
        return {};
    }

    // ---- used by the rows (ConnLines)

    // Pulls the next line of the body (without its "\n"); false at the end or on a failure.
    bool readLine(Context& ctx, std::string& line);
    const Failure& failure() const { return error_; }
    // Ends the running transfer: a cancelled one is aborted and its query killed, any other is
    // read to its end.
    void finish();

private:
    // Sends the statement and waits for the reply's head; the rows are read through readLine.
    Failure start(Context& ctx, const std::string& sql);
    // One round of the transfer: false once it has ended (done_ set).
    bool pump(Context& ctx);
    std::string url(bool withSession, const std::string& queryId, bool forKill = false) const;
    // Options every request of this connection carries: address, credentials, TLS, time limits.
    void setCommon(CURL* easy, const std::string& address, const std::string& body) const;
    curl_slist* requestHeaders() const;
    // The layout of the running reply: the server's word on its format, else the statement's own
    // FORMAT clause, else ours.
    Layout layout() const;
    void kill();
    Error transportError(CURLcode code) const;

    static size_t onBody(char* data, size_t size, size_t n, void* self) {
        auto* c = static_cast<ChConn*>(self);
        // What is not read yet is one unfinished line (or an error text): a server that never
        // ends it must not grow it without bound. No row that long fits in a reply anyway.
        if (c->buf_.size() - c->pos_ + size * n > kReplyBudget) {
            c->overlong_ = true;
            return 0;  // curl stops the transfer with a write error
        }
        c->buf_.append(data, size * n);
        return size * n;
    }
    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* c = static_cast<ChConn*>(self);
        const std::string_view line(data, size * n);
        const auto value = [&](size_t nameLength) {
            std::string v(line.substr(nameLength));
            while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
            return trimReplyEnd(v);
        };
        if (line.substr(0, 5) == "HTTP/") {
            c->contentType_.clear();
            c->format_.clear();
            c->headersDone_ = false;
        } else if (line == "\r\n" || line == "\n") {
            c->headersDone_ = true;
        } else if (startsWithNoCase(line, "content-type:")) {
            c->contentType_ = value(13);
        } else if (startsWithNoCase(line, "x-clickhouse-format:")) {
            c->format_ = value(20);
        }
        return size * n;
    }

    std::shared_ptr<const ClickHouseSettings> s_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    std::string body_;

    std::string session_;          // the pinned session's id, "" while not pinned
    bool sessionStarted_ = false;  // the server has the session: later requests check it exists
    std::string queryId_;
    std::string statementFormat_;  // the running statement's own FORMAT, "" when it names none
    bool killSent_ = false;        // the running statement's KILL went out (once, never again)

    // The running transfer.
    bool active_ = false;
    bool done_ = false;
    bool headersDone_ = false;
    std::shared_ptr<Context> ctx_;
    std::optional<Context::Abandon> abandon_;
    std::string buf_;
    size_t pos_ = 0;
    bool overlong_ = false;  // the reply held a line past the reply budget
    std::string contentType_;
    std::string format_;  // X-ClickHouse-Format, which newer servers send
    Failure error_;
};

// The rows read the running transfer's body through this.
class ConnLines final : public ChLines {
public:
    ConnLines(ChConn& conn, Context& ctx) : conn_(conn), ctx_(ctx.shared_from_this()) {}
    bool readLine(std::string& line) override { return conn_.readLine(*ctx_, line); }
    const Failure& failure() const override { return conn_.failure(); }
    void finish() override { conn_.finish(); }

private:
    ChConn& conn_;
    std::shared_ptr<Context> ctx_;
};

std::string ChConn::url(bool withSession, const std::string& queryId, bool forKill) const {
    using aws::percentEncode;
    std::string u = s_->base + "?";
    if (!s_->database.empty()) u += "database=" + percentEncode(s_->database) + "&";
    u += "default_format=" + std::string(kDefaultFormat) + "&query_id=" + percentEncode(queryId);
    // The strictest level: reads only. Level 2 would also let SET, temporary tables and table
    // functions through (url() and remote() reach other servers, file() reads the server's
    // files). The parameters above are the HTTP interface's own, which level 1 still takes, and
    // the driver sends no setting. The kill must still be able to stop a statement.
    if (s_->readOnly && !forKill) u += "&readonly=1";
    if (withSession && !session_.empty()) {
        u += "&session_id=" + percentEncode(session_) + "&session_timeout=" + std::to_string(kSessionTimeout);
        if (sessionStarted_) u += "&session_check=1";
    }
    return u;
}

Error ChConn::transportError(CURLcode code) const {
    std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(curl().easy_strerror(code));
    // A plain HTTP server never answers a TLS handshake: it waits for a request line.
    if (code == CURLE_OPERATION_TIMEDOUT && text.rfind("SSL connection timeout", 0) == 0)
        return Error("TLS handshake failed: the server did not answer it (" + text + ")", 0, Cause::Timeout);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return Error(withNetCause(std::move(text), probeTcp(s_->host, s_->port)));
    case CURLE_COULDNT_RESOLVE_HOST:
        return Error(withNetCause(std::move(text), NetCause::NoSuchHost));
    case CURLE_OPERATION_TIMEDOUT:
        return Error(withNetCause(std::move(text), NetCause::Timeout), 0, Cause::Timeout);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return Error("connection lost: " + text, 0, Cause::ClosedConnection);
    default:
        return Error(std::move(text));
    }
}

curl_slist* ChConn::requestHeaders() const {
    curl_slist* headers = curl().slist_append(nullptr, "Expect:");
    headers = curl().slist_append(headers, "Content-Type: text/plain; charset=UTF-8");
    if (!s_->user.empty() || !s_->password.empty()) {
        // A key without a user would be dropped: it belongs to the server's default user then.
        const std::string& user = s_->user.empty() ? kDefaultUser : s_->user;
        headers = curl().slist_append(headers, ("X-ClickHouse-User: " + user).c_str());
        headers = curl().slist_append(headers, ("X-ClickHouse-Key: " + s_->password).c_str());
    }
    return headers;
}

void ChConn::setCommon(CURL* easy, const std::string& address, const std::string& body) const {
    curl().easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_POST, 1L);
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kClickHouseConnectSeconds);
    if (s_->secure) {
        // require encrypts without checking; verify-full checks chain and name against the system store.
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, s_->verify ? 1L : 0L);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, s_->verify ? 2L : 0L);
    }
}

Failure ChConn::start(Context& ctx, const std::string& sql) {
    finish();
    if (ctx.cancelled()) return ctx.error();
    queryId_ = randomHex(16);
    statementFormat_ = clickHouseTrailingFormat(sql);
    killSent_ = false;
    body_ = sql;
    buf_.clear();
    pos_ = 0;
    overlong_ = false;
    contentType_.clear();
    format_.clear();
    error_.reset();
    done_ = false;
    headersDone_ = false;
    errbuf_[0] = 0;

    curl().easy_reset(easy_);
    curl().slist_free_all(headers_);
    headers_ = requestHeaders();
    setCommon(easy_, url(true, queryId_), body_);
    curl().easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (const auto left = ctx.remaining())
        curl().easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left->count())));
    curl().easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &ChConn::onBody);
    curl().easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &ChConn::onHeader);
    curl().easy_setopt(easy_, CURLOPT_HEADERDATA, this);

    ctx_ = ctx.shared_from_this();
    CURLM* multi = multi_;
    abandon_.emplace(ctx.onCancel([multi] { curl().multi_wakeup(multi); }));
    curl().multi_add_handle(multi_, easy_);
    active_ = true;

    // Up to the status line and headers: a failure comes back whole.
    while (!headersDone_ && pump(ctx)) {
    }
    if (error_) {
        finish();
        return error_;
    }
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        while (pump(ctx)) {
        }
        if (error_) {
            Failure failed = error_;
            finish();
            return failed;
        }
        std::string text = trimReplyEnd(buf_);
        finish();
        if (text.empty()) text = "the ClickHouse server answered HTTP " + std::to_string(status);
        return Error(text);
    }
    if (!session_.empty()) sessionStarted_ = true;
    return std::nullopt;
}

Layout ChConn::layout() const {
    if (!format_.empty()) return layoutOf(format_);
    if (!statementFormat_.empty()) return layoutOf(statementFormat_);
    // Neither names one: ours applies, unless the reply plainly is no tab-separated text.
    if (!contentType_.empty() && contentType_.rfind("text/tab-separated-values", 0) != 0) return Layout::Text;
    return layoutOf(kDefaultFormat);
}

bool ChConn::pump(Context& ctx) {
    if (done_) return false;
    if (ctx.cancelled()) {
        Error stopped = ctx.error();
        finish();  // aborts and kills, which sends a request of its own
        error_ = std::move(stopped);
        done_ = true;
        return false;
    }
    int running = 0;
    curl().multi_perform(multi_, &running);
    if (running == 0) {
        int left = 0;
        CURLcode result = CURLE_OK;
        while (CURLMsg* m = curl().multi_info_read(multi_, &left))
            if (m->msg == CURLMSG_DONE) result = m->data.result;
        done_ = true;
        if (result != CURLE_OK)
            error_ = ctx.cancelled() ? ctx.error()
                     : overlong_     ? Error("the ClickHouse server sent a line longer than " +
                                             std::to_string(kReplyBudget >> 20) + " MiB; the reply was stopped there")
                                     : transportError(result);
        return false;
    }
    curl().multi_poll(multi_, nullptr, 0, 200, nullptr);
    return true;
}

bool ChConn::readLine(Context& ctx, std::string& line) {
    for (;;) {
        const size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            line.assign(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            if (pos_ > 65536) {
                buf_.erase(0, pos_);
                pos_ = 0;
            }
            return true;
        }
        if (pump(ctx)) continue;
        if (error_) return false;
        // The transfer ended; what it brought last may still hold lines.
        if (buf_.find('\n', pos_) != std::string::npos) continue;
        if (pos_ < buf_.size()) {  // a last line without "\n"
            line.assign(buf_, pos_, std::string::npos);
            pos_ = buf_.size();
            return true;
        }
        return false;
    }
}

// A request of its own on its own handle, without the session (which the running query still
// holds), sent at most once per statement: nothing here can start another kill.
void ChConn::kill() {
    if (killSent_ || queryId_.empty()) return;
    killSent_ = true;
    CURL* easy = curl().easy_init();
    if (!easy) return;
    const std::string body = "KILL QUERY WHERE query_id = " + clickHouseLiteral(queryId_) + " SYNC";
    curl_slist* headers = requestHeaders();
    setCommon(easy, url(false, randomHex(16), true), body);
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kClickHouseKillLimit).count();
    curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit));
    curl().easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    curl().easy_perform(easy);  // its answer changes nothing: the statement is over either way
    curl().slist_free_all(headers);
    curl().easy_cleanup(easy);
}

void ChConn::finish() {
    if (!active_) return;
    const std::shared_ptr<Context> ctx = ctx_;
    if (!done_ && !ctx->cancelled()) {
        // Read to the end, so the connection can take the next request.
        while (pump(*ctx)) {
            buf_.clear();
            pos_ = 0;
        }
        if (!active_) return;  // cancelled on the way: already aborted and killed
    }
    const bool aborted = !done_ && ctx->cancelled();
    curl().multi_remove_handle(multi_, easy_);
    active_ = false;
    abandon_.reset();
    ctx_.reset();
    if (aborted) kill();
}

// The lines of one reply, laid out as the format the server used. The server's failure after
// rows were sent (with status 200) comes as a block of text at the very end of the body, and a
// row may hold the same words: a line that looks like the failure is held back, and it is the
// failure only when the body ends with it.
Result<std::unique_ptr<RowStream>> ChConn::query(Context& ctx, const std::string& sql) {
    if (auto failed = start(ctx, sql)) return *failed;
    auto rows = makeChRows(std::make_unique<ConnLines>(*this, ctx), layout());
    if (auto failed = rows->open()) {
        rows->close();
        return *failed;
    }
    return std::unique_ptr<RowStream>(std::move(rows));
}

Result<int64_t> ChConn::exec(Context& ctx, const std::string& sql) {
    // The body is read by the same rules and dropped; only a failure at its end matters.
    if (auto failed = start(ctx, sql)) return *failed;
    const auto rows = makeChRows(std::make_unique<ConnLines>(*this, ctx), layout());
    Failure failed = rows->open();
    std::vector<Value> row;
    while (!failed && rows->next(row)) {
    }
    if (!failed) failed = rows->error();
    rows->close();
    if (failed) return *failed;
    return int64_t(0);  // no counts over HTTP
}

using ChConnector = SettingsConnector<ChConn, ClickHouseSettings>;

class ChDriver final : public Driver {
public:
    std::string_view name() const override { return "clickhouse"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        if (!curlLibrary()) return curlLibrary().error();
        auto s = std::make_shared<ClickHouseSettings>();
        // prefer is plain here; require encrypts without checks; verify-full checks with the
        // system store (ca, servername, cert and key are not used).
        s->secure = p.tls.mode == kTlsRequire || p.tls.mode == kTlsVerifyFull;
        s->verify = p.tls.mode == kTlsVerifyFull;
        s->host = p.host.empty() ? std::string("localhost") : p.host;
        if (!plainHost(s->host)) return Error("\"" + p.host + "\" is not a host name or address");
        s->port = clickHousePort(p.port, s->secure);
        const bool v6 = s->host.find(':') != std::string::npos && s->host.front() != '[';
        s->base = std::string(s->secure ? "https://" : "http://") + (v6 ? "[" + s->host + "]" : s->host) + ":" +
                  std::to_string(s->port) + "/";
        s->user = p.user;
        s->password = p.password;
        s->database = p.database;
        s->readOnly = p.tls.readOnly;
        for (const std::string* header : {&s->user, &s->password})
            if (header->find_first_of("\r\n") != std::string::npos)
                return Error("the user name and password cannot hold line breaks");
        return std::shared_ptr<Connector>(std::make_shared<ChConnector>(std::move(s)));
    }
};

}  // namespace

int clickHousePort(int port, bool secure) {
    if (port == 0 || port == 9000 || port == 9440) return secure ? 8443 : 8123;
    return port;
}

std::string clickHouseLiteral(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

std::string clickHouseTrailingFormat(std::string_view sql) {
    // The statement as words: names, numbers, quoted names (unquoted) and single punctuation
    // marks; strings and comments are passed over, so a FORMAT in them counts for nothing.
    struct Word {
        std::string text;
        bool name = false;    // a bare or quoted name, which a format may be
        bool quoted = false;  // in backquotes or double quotes: never a keyword
    };
    std::vector<Word> words;
    const size_t n = sql.size();
    size_t i = 0;
    const auto isNameChar = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '_' || u >= 0x80;
    };
    while (i < n) {
        const char c = sql[i];
        if (text::isSpace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            // A backslash escapes the next character; a doubled quote stands for one.
            std::string inner;
            ++i;
            while (i < n) {
                if (sql[i] == '\\' && i + 1 < n) {
                    inner += sql[i + 1];
                    i += 2;
                } else if (sql[i] == c && i + 1 < n && sql[i + 1] == c) {
                    inner += c;
                    i += 2;
                } else if (sql[i] == c) {
                    ++i;
                    break;
                } else {
                    inner += sql[i++];
                }
            }
            words.push_back(Word{std::move(inner), c != '\'', true});
        } else if (isNameChar(c)) {
            const size_t from = i;
            while (i < n && isNameChar(sql[i])) ++i;
            words.push_back(Word{std::string(sql.substr(from, i - from)), true, false});
        } else {
            words.push_back(Word{std::string(1, c), false, false});
            ++i;
        }
    }
    while (!words.empty() && words.back().text == ";" && !words.back().name) words.pop_back();
    if (words.size() < 3) return {};
    const Word& format = words.back();
    const Word& keyword = words[words.size() - 2];
    const Word& before = words[words.size() - 3];
    if (!format.name || format.text.empty() || keyword.quoted || upper(keyword.text) != "FORMAT") return {};
    // "SELECT format TSV" and "SELECT a, format TSV" name a column "format" under another name.
    if ((!before.quoted && upper(before.text) == "SELECT") ||
        (!before.name && (before.text == "," || before.text == "(")))
        return {};
    return format.text;
}

std::shared_ptr<Driver> makeClickHouseDriver() { return std::make_shared<ChDriver>(); }

}  // namespace qx::sql
