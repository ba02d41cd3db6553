// Amazon Athena through its JSON 1.1 API over HTTPS, every request signed with SigV4: a statement
// is StartQueryExecution, GetQueryExecution until it ends, then GetQueryResults page by page; a
// cancel sends StopQueryExecution. Keys and signatures never reach an error text or a log.
#include "aws/sigv4.h"
#include "curl_library.h"
#include "jsonbound.h"
#include "netcause.h"
#include "sql/sql_athena.h"
#include "sql/sql_driver.h"
#include "sql/sql_exec.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace qx::sql {

namespace {

using Json = nlohmann::json;

// Typed long because curl_easy_setopt is variadic and reads numeric options as long; a plain int
// would be passed with the wrong width where the two differ.
constexpr long kAthenaConnectSeconds = 15;
// A statement may run far longer than this, since run waits for it through many short requests.
constexpr auto kCallLimit = std::chrono::seconds(60);  // one API request
// Time allowed for telling the service to stop a statement, which delays the return of a cancelled
// call by at most about this much.
constexpr auto kStopLimit = std::chrono::seconds(5);
// Rows asked for per page. The heading row of a SELECT counts too, so a full first page yields 999
// data rows.
constexpr int kPageSize = 1000;
constexpr std::string_view kIncomplete =
    "Athena configuration is incomplete: check the region and the S3 output location";

// The base URL that tests put in place of the real service. It is written and read under mu, and
// prepare copies it into the settings.
struct EndpointOverride {
    std::mutex mu;
    std::string url;
};

EndpointOverride& endpointOverride() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* e = new EndpointOverride;
    return *e;
}

using text::upper;

// The casts to unsigned char matter: std::isspace is undefined for negative values, which bytes of
// UTF-8 text are where char is signed.
std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// A region goes into the host name: letters, digits and "-" only.
bool plainRegion(std::string_view region) {
    // An empty region would leave a hole in the host name. "eu-west-1" passes, while "eu.west/1"
    // fails because a dot or slash would change which host the URL names.
    if (region.empty()) return false;
    for (const char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Filled once by prepare and then shared as const by the connections, so they read it without a
// lock.
struct AthenaSettings {
    std::string endpoint;  // base URL ending in "/"
    std::string region, key, secret, output, database;
};

// Holds no session on the server: each statement carries its own database and output location. The
// single curl handle serves one request at a time, so a connection and the rows read from it must
// not be used by two threads at once.
class AthenaConn final : public DriverConn {
public:
    explicit AthenaConn(std::shared_ptr<const AthenaSettings> s) : s_(std::move(s)) {
        easy_ = curl().easy_init();
        QX_CHECK(easy_ != nullptr, "the HTTP client could not be set up");
    }
    ~AthenaConn() override { curl().easy_cleanup(easy_); }

    // Athena has no ping of its own: a SELECT 1 proves the keys, the region and the output location.
    Failure ping(Context& ctx) override {
        // Runs the statement to its end, so a ping lasts as long as Athena takes to queue and
        // finish it, within the caller's context.
        auto r = exec(ctx, "SELECT 1");
        return r ? Failure() : Failure(r.error());
    }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override;

    Result<int64_t> exec(Context& ctx, const std::string& sql) override {
        auto done = run(ctx, sql);
        if (!done) return done.error();
        return int64_t(0);  // Athena reports no counts
    }

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        // The values are written into the statement as literals by athenaLiteral. If that fails,
        // the error is returned before anything is sent.
        auto text = inlineArgs(sql, args, athenaLiteral);
        if (!text) return text.error();
        return exec(ctx, text.value());
    }

    // No transactions.
    Failure begin(Context&) override { return std::nullopt; }
    // Like begin and rollback, this answers success without a request. Each statement takes effect
    // on its own, so a rollback takes nothing back.
    Failure commit(Context&) override { return std::nullopt; }
    Failure rollback(Context&) override { return std::nullopt; }
    std::optional<bool> transactionOpen() override { return false; }

    // What later steps need of a started statement: id addresses it in polls, stops and page
    // requests, and statementType tells AthenaRows whether to look for a heading row.
    struct Execution {
        std::string id;
        std::string statementType;
    };
    // Starts the statement and waits for its end; a cancel stops it on the server.
    Result<Execution> run(Context& ctx, const std::string& sql);
    // One signed API call: the decoded reply, or the service's failure.
    Result<Json> call(Context& ctx, std::string_view action, const Json& body);

private:
    static size_t onBody(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        // libcurl may deliver a reply in several pieces and takes any count other than the full
        // one as a write error, so the whole size is reported back.
        return size * n;
    }
    static int onProgress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero answer makes libcurl abort the transfer, which is how a cancel ends a request
        // that is waiting on the network.
        return static_cast<Context*>(ctx)->cancelled() ? 1 : 0;
    }
    void stop(const std::string& id);

    std::shared_ptr<const AthenaSettings> s_;
    CURL* easy_ = nullptr;
};

Result<Json> AthenaConn::call(Context& ctx, std::string_view action, const Json& body) {
    if (ctx.cancelled()) return ctx.error();
    // Serialised once, so that the bytes hashed for the signature are the bytes sent. libcurl does
    // not copy POSTFIELDS, so payload has to live until the transfer is over.
    const std::string payload = body.dump();
    aws::Request req;
    req.method = "POST";
    req.url = s_->endpoint;
    req.setHeader("Content-Type", "application/x-amz-json-1.1");
    req.setHeader("X-Amz-Target", "AmazonAthena." + std::string(action));
    aws::signV4(req, s_->key, s_->secret, s_->region, "athena", std::chrono::system_clock::now(),
                aws::sha256Hex(payload), {{"X-Amz-Target", "AmazonAthena." + std::string(action)}});

    // A header name with nothing after the colon removes that header. Without this libcurl may
    // send "Expect: 100-continue" with larger bodies and wait for an answer before sending them.
    curl_slist* headers = curl().slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : req.headers) headers = curl().slist_append(headers, (name + ": " + value).c_str());
    // The list must outlive easy_perform, as libcurl only keeps the pointer; the guard frees it on
    // every return below.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerGuard(headers, curl().slist_free_all);

    std::string reply;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Clears the options of the previous call, whose buffers and context pointers may be gone by
    // now. Open connections and the DNS cache survive a reset, so polling can reuse them.
    curl().easy_reset(easy_);
    curl().easy_setopt(easy_, CURLOPT_URL, req.url.c_str());
    curl().easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl().easy_setopt(easy_, CURLOPT_POST, 1L);
    curl().easy_setopt(easy_, CURLOPT_POSTFIELDS, payload.data());
    curl().easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl().easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kAthenaConnectSeconds);
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kCallLimit);
    // The shorter of the call limit and the caller's remaining time wins: with 12 seconds left the
    // request gets 12000 ms, not 60000.
    if (const auto left = ctx.remaining(); left && *left < limit) limit = *left;
    // libcurl reads a timeout of 0 as no limit, so time that has already run out is raised to 1
    // ms.
    curl().easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit.count())));
    curl().easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AthenaConn::onBody);
    curl().easy_setopt(easy_, CURLOPT_WRITEDATA, &reply);
    // Progress callbacks are off by default; without this line onProgress would not be called and
    // a cancel would have to wait for the transfer.
    curl().easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &AthenaConn::onProgress);
    curl().easy_setopt(easy_, CURLOPT_XFERINFODATA, &ctx);
    const CURLcode rc = curl().easy_perform(easy_);
    if (rc != CURLE_OK) {
        // Asked before looking at rc, because an abort by onProgress arrives as an ordinary curl
        // failure and should be reported as the cancel it was.
        if (ctx.cancelled()) return ctx.error();
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
        const std::string host = "athena." + s_->region + ".amazonaws.com";
        // Only a failed connect needs the extra probe to find its cause; the other two codes
        // already say what went wrong. A timeout also carries Cause::Timeout.
        switch (rc) {
        case CURLE_COULDNT_CONNECT:
            return Error(withNetCause(std::move(text), probeTcp(host, 443)));
        case CURLE_COULDNT_RESOLVE_HOST:
            return Error(withNetCause(std::move(text), NetCause::NoSuchHost));
        case CURLE_OPERATION_TIMEDOUT:
            return Error(withNetCause(std::move(text), NetCause::Timeout), 0, Cause::Timeout);
        default:
            return Error(std::move(text));
        }
    }
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // Parsed before the status is examined, since error replies carry JSON as well. A body that is
    // not JSON gives a discarded value, which both branches below allow for.
    Json decoded = jsonbound::parse<Json>(reply);
    if (status != 200) {
        // {"__type":"com.amazonaws...#InvalidRequestException","Message":"..."}
        std::string type, message;
        if (decoded.is_object()) {
            type = decoded.value("__type", std::string());
            // Drops the namespace: "com.amazonaws.athena#InvalidRequestException" becomes
            // "InvalidRequestException". A type without '#' is left whole.
            if (const auto hash = type.rfind('#'); hash != std::string::npos) type.erase(0, hash + 1);
            message = decoded.value("Message", decoded.value("message", std::string()));
        }
        // The message falls back in steps: the JSON field, then the trimmed body, then the status,
        // so an empty 503 reply reads "Athena answered HTTP 503".
        if (message.empty()) message = trim(reply);
        if (message.empty()) message = "Athena answered HTTP " + std::to_string(status);
        return Error(type.empty() ? message : type + ": " + message);
    }
    // Callers use value() on the result, which throws on anything but an object, so arrays and
    // bare values are turned away here.
    if (decoded.is_discarded() || !decoded.is_object()) return Error("Athena sent a reply that is not JSON");
    return decoded;
}

void AthenaConn::stop(const std::string& id) {
    // Needs a context of its own: the caller's is already cancelled, and call would refuse it at
    // its first line. The outcome is dropped because the caller reports the cancel either way.
    const auto ctx = Context::withTimeout(kStopLimit);
    (void)call(*ctx, "StopQueryExecution", Json{{"QueryExecutionId", id}});
}

Result<AthenaConn::Execution> AthenaConn::run(Context& ctx, const std::string& sql) {
    Json start = {{"QueryString", sql}, {"ResultConfiguration", {{"OutputLocation", s_->output}}}};
    // With no database set the member is left out altogether instead of sending an empty name.
    if (!s_->database.empty()) start["QueryExecutionContext"] = {{"Database", s_->database}};
    auto started = call(ctx, "StartQueryExecution", start);
    if (!started) return started.error();
    Execution ex;
    ex.id = started.value().value("QueryExecutionId", std::string());
    // Without an id the statement can be neither polled nor stopped nor read.
    if (ex.id.empty()) return Error("Athena started the query without naming it");

    auto wait = std::chrono::milliseconds(100);
    for (;;) {
        auto got = call(ctx, "GetQueryExecution", Json{{"QueryExecutionId", ex.id}});
        if (!got) {
            // The cancel may land in the middle of a poll and show up as its failure. The
            // statement is still running on the server then, so it is stopped before returning.
            if (ctx.cancelled()) {
                stop(ex.id);
                return ctx.error();
            }
            return got.error();
        }
        const Json qe = got.value().value("QueryExecution", Json::object());
        const Json status = qe.value("Status", Json::object());
        const std::string state = status.value("State", std::string());
        ex.statementType = qe.value("StatementType", std::string());
        if (state == "SUCCEEDED") return ex;
        if (state == "FAILED") {
            const std::string why = status.value("StateChangeReason", std::string());
            return Error(why.empty() ? "the Athena query failed" : why);
        }
        if (state == "CANCELLED") return Error("the Athena query was cancelled");
        // QUEUED or RUNNING: wait, looking at the cancel now and then.
        const auto until = Clock::now() + wait;
        while (Clock::now() < until && !ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ctx.cancelled()) {
            stop(ex.id);
            return ctx.error();
        }
        // The pause doubles up to a second: 100, 200, 400, 800, then 1000 ms. Short statements
        // return quickly and long ones cause few requests. Sleeping in 20 ms steps keeps a cancel
        // prompt during the longer pauses.
        wait = std::min(wait * 2, std::chrono::milliseconds(1000));
    }
}

// The result pages of one finished query.
class AthenaRows final : public RowStream {
public:
    // Borrows the connection, which must outlive this object, since each further page is fetched
    // through it. The context is kept by shared pointer, so it must itself be owned by one.
    AthenaRows(AthenaConn& conn, Context& ctx, AthenaConn::Execution ex)
        : conn_(conn), ctx_(ctx.shared_from_this()), ex_(std::move(ex)) {}

    Failure open() {
        // Has to run before the first next(): it loads the first page and, with it, the columns.
        if (auto failed = fetch()) return failed;
        // A SELECT's first row repeats the column names.
        if (ex_.statementType == "DML" && !page_.empty() && page_.front().size() == columns_.size()) {
            // The row is skipped only if every cell equals its column's name. With columns id and
            // name, "id", "name" is dropped, while "7", "Ann" or a row with a null stays. Later
            // pages are not checked, as the heading comes once.
            bool header = true;
            for (size_t i = 0; i < columns_.size(); ++i)
                if (!page_.front()[i] || *page_.front()[i] != columns_[i].name) header = false;
            if (header) at_ = 1;
        }
        return std::nullopt;
    }

    const std::vector<Column>& columns() const override { return columns_; }

    bool next(std::vector<Value>& row) override {
        // A loop and not a single test, because a page can come back empty and still name a
        // following one.
        while (at_ >= page_.size()) {
            if (closed_ || next_.empty()) return false;
            if (auto failed = fetch()) {
                // False from next() means either the end or a failure, so the reader has to ask
                // error() afterwards. Clearing the token makes further calls return false without
                // another request.
                error_ = failed;
                next_.clear();
                return false;
            }
        }
        row.clear();
        // Cells are passed on as text whatever the column type; only a missing value becomes null.
        for (const auto& cell : page_[at_]) row.push_back(cell ? Value::ofText(*cell) : Value::null());
        ++at_;
        return true;
    }

    bool nextResultSet() override {
        // There is one result set per statement. The remaining rows are read off first, so a
        // failure on a later page still reaches error().
        std::vector<Value> row;
        while (next(row)) {
        }
        return false;
    }

    Failure error() const override { return error_; }
    // Sends nothing, since the statement had finished before these rows existed; it just keeps
    // next() from fetching more pages.
    void close() override { closed_ = true; }

private:
    Failure fetch() {
        Json ask = {{"QueryExecutionId", ex_.id}, {"MaxResults", kPageSize}};
        if (!next_.empty()) ask["NextToken"] = next_;
        auto got = conn_.call(*ctx_, "GetQueryResults", ask);
        if (!got) return got.error();
        const Json& reply = got.value();
        // Empty when the reply has no token, which marks the last page for next().
        next_ = reply.value("NextToken", std::string());
        const Json set = reply.value("ResultSet", Json::object());
        // The columns are taken from the first page alone and set the width for the pages after
        // it.
        if (first_) {
            first_ = false;
            for (const Json& c : set.value("ResultSetMetadata", Json::object()).value("ColumnInfo", Json::array()))
                columns_.push_back(Column{c.value("Name", std::string()), upper(c.value("Type", std::string()))});
        }
        page_.clear();
        at_ = 0;
        for (const Json& r : set.value("Rows", Json::array())) {
            std::vector<std::optional<std::string>> cells;
            for (const Json& d : r.value("Data", Json::array())) {
                // A cell without VarCharValue is an SQL NULL; an empty string is present as text
                // and stays distinct from it.
                if (d.contains("VarCharValue") && d["VarCharValue"].is_string())
                    cells.emplace_back(d["VarCharValue"].get<std::string>());
                else
                    cells.emplace_back(std::nullopt);
            }
            // Short rows are filled up with nulls and longer ones cut, so open can index a row by
            // column number.
            cells.resize(columns_.size());
            page_.push_back(std::move(cells));
        }
        return std::nullopt;
    }

    AthenaConn& conn_;
    std::shared_ptr<Context> ctx_;
    AthenaConn::Execution ex_;
    std::vector<Column> columns_;
    std::vector<std::vector<std::optional<std::string>>> page_;
    size_t at_ = 0;
    std::string next_;
    bool first_ = true;
    bool closed_ = false;
    Failure error_;
};

Result<std::unique_ptr<RowStream>> AthenaConn::query(Context& ctx, const std::string& sql) {
    // Returns only after the statement has finished on the server and its first page has arrived,
    // so errors in either step come back from query itself and not from the stream.
    auto done = run(ctx, sql);
    if (!done) return done.error();
    auto rows = std::make_unique<AthenaRows>(*this, ctx, std::move(done.value()));
    if (auto failed = rows->open()) return *failed;
    return std::unique_ptr<RowStream>(std::move(rows));
}

using AthenaConnector = SettingsConnector<AthenaConn, AthenaSettings>;

class AthenaDriver final : public Driver {
public:
    std::string_view name() const override { return "athena"; }

    // Host = region, TLS text = S3 output location, user and password = the access keys.
    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        // Checked first because the constructor of AthenaConn calls into the library without
        // testing that it could be loaded.
        if (!curlLibrary()) return curlLibrary().error();
        auto s = std::make_shared<AthenaSettings>();
        s->region = trim(p.host);
        s->output = trim(p.tlsText);
        s->key = p.user;
        s->secret = p.password;
        s->database = p.database;
        // The database may stay empty; run then leaves it out. The other four are required, and a
        // failure here comes before any request.
        if (!plainRegion(s->region) || s->output.empty() || s->key.empty() || s->secret.empty())
            return Error(std::string(kIncomplete));
        {
            std::lock_guard lock(endpointOverride().mu);
            s->endpoint = endpointOverride().url;
        }
        if (s->endpoint.empty()) s->endpoint = "https://athena." + s->region + ".amazonaws.com/";
        return std::shared_ptr<Connector>(std::make_shared<AthenaConnector>(std::move(s)));
    }
};

}  // namespace

void setAthenaEndpointForTests(std::string url) {
    // Affects connectors prepared from now on; existing ones keep the endpoint copied into their
    // settings. An empty URL brings back the regional address.
    std::lock_guard lock(endpointOverride().mu);
    endpointOverride().url = std::move(url);
}

// Wraps the value in single quotes and doubles those inside, so O'Brien becomes 'O''Brien' and an
// empty value becomes a pair of quotes.
std::string athenaLiteral(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::shared_ptr<Driver> makeAthenaDriver() { return std::make_shared<AthenaDriver>(); }

}  // namespace qx::sql
