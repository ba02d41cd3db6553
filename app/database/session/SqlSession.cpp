/*
 * Runs SQL work as blocking core calls on worker threads and hands the answers back through
 * futures. Each job carries copies of the handle and the encoded text plus what it needs of the
 * core's function table, so it never touches the session object. The worker decodes the reply, and
 * static functions such as connectOutcome, queryOutcome and valueOutcome decide what a missing,
 * failed or good reply means. connect comes first, since it yields the session and handle the
 * other calls need. count, columns and encryptionStatus build on catalogQuery and read cells by
 * position, while schema queues its own catalog statements and joins them with a shared counter.
 */
#include "database/session/SqlSession.h"

#include "common/DebugLog.h"
#include "common/text/SqlMasking.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/StreamedQuery.h"
#include "database/statements/SqlStatementSplitter.h"
#include "qx.h"

#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>

const SqlCoreApi& SqlCoreApi::real() {
    // The functions are matched to the table's entries by position, so this order has to follow
    // SqlCoreApi. The static lives until the process ends, which lets sessions and queued jobs
    // keep a bare pointer to it.
    static const SqlCoreApi api{QXSQLConnectAuth,   QXSQLQuery,        QXSQLCatalogQuery, QXSQLValueBytes,
                                QXSQLExecBatch,     QXSQLCancel,       QXSQLClose,        QXSQLCatalogQueryTagged,
                                QXSQLCancelCatalog, QXSQLQueryStreamed};
    return api;
}

namespace {

// Used when a connect reply is absent or undecodable; queries and batches use kInvalid for the
// same two cases.
const QString kNothing = QStringLiteral("Database core returned nothing");
const QString kInvalid = QStringLiteral("Database core returned invalid data");

template <typename Producer>
void sessionLog(SQLEngine engine, Producer&& producer) {
    debugLog(engine.logCategory(), std::forward<Producer>(producer));
}

template <typename F>
auto coreJob(F&& job, CoreCallPriority priority = CoreCallPriority::userInitiated) {
    return CoreCallExecutor::shared().submit(std::forward<F>(job), priority);
}

// "query ok rows=…" or "query error: …", after either kind of statement.
void logQueryOutcome(SQLEngine engine, const SQLQueryResult& r) {
    sessionLog(engine, [&]() -> QString {
        if (r.error) return QStringLiteral("query error: ") + *r.error;
        QString line = QStringLiteral("query ok rows=%1 affected=%2")
                           .arg(r.rows ? qint64(r.rows->size()) : 0)
                           .arg(r.rowsAffected.value_or(0));
        if (r.truncated) line += QStringLiteral(" truncated");
        return line;
    });
}

// The first cell of every row with a non-null one; none when that leaves nothing.
std::optional<QStringList> firstCells(const SQLQueryResult& r, const QSet<QString>& hidden = {}) {
    // No row list, an empty one and one whose first cells are all null or hidden give the same
    // answer, none. Rows "a", NULL, "b" with "b" hidden give just "a".
    if (!r.rows) return std::nullopt;
    QStringList out;
    for (const auto& row : *r.rows) {
        if (row.empty() || !row.front()) continue;
        if (hidden.contains(*row.front())) continue;
        out.append(*row.front());
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace

// Without a spec of its own the session takes the engine's general one. Both api and spec are kept
// as bare pointers, so they must outlive the session.
SQLSession::SQLSession(Token, qint64 handle, SQLEngine engine, const SqlCoreApi* api, const SQLEngineSpec* spec)
    : m_handle(handle), m_engine(engine), m_api(api), m_spec(spec ? spec : &engine.spec()) {}

QFuture<SQLSession::ConnectOutcome> SQLSession::connect(const SQLEngine::ConnectParams& params, SQLEngine engine,
                                                        const SqlCoreApi& api) {
    // Refused before anything is logged or queued; the caller still gets a finished future, with
    // the default kind, failure.
    if (params.problem) {
        ConnectOutcome refused;
        refused.message = *params.problem;
        return QtFuture::makeReadyFuture(refused);
    }
    const QString entra = params.entra ? params.entra->jsonString() : QString();
    sessionLog(engine, [&]() -> QString {
        return QStringLiteral("connect ") + params.host + u':' + QString::number(params.port) + QStringLiteral(" db=") +
               params.database + QStringLiteral(" user=") + params.user + QStringLiteral(" tls=") + params.tls;
    });
    // Only the address travels into the job and on into the session, so a table passed in place of
    // the real one must outlive both.
    const SqlCoreApi* core = &api;
    // The texts are encoded here and captured as bytes because the job may run after the caller's
    // params are gone.
    return coreJob([core, engine, raw = engine.rawValue().toUtf8(), host = params.host.toUtf8(),
                    user = params.user.toUtf8(), password = params.password.toUtf8(),
                    database = params.database.toUtf8(), port = params.port, tls = params.tls.toUtf8(),
                    entra = entra.toUtf8()] {
        const CoreText reply = CoreText::call(core->connectAuth, raw, host, user, password, database, port, tls, entra);
        const auto decoded = reply.hasReply() ? SQLConnResult::decode(reply.bytes()) : std::nullopt;
        ConnectOutcome outcome = connectOutcome(decoded, engine, *core);
        if (outcome.session)
            if (const auto probe = ServerDialect::query(engine)) {
                // The probe runs within the connect job, so the session handed out already has its
                // final spec. A failed probe does not fail the connect: its error result is passed
                // to ServerDialect::spec like any other.
                const CoreText answer = CoreText::call(core->catalogQuery, outcome.session->handle(), probe->toUtf8());
                const SQLQueryResult read =
                    queryOutcome(answer.hasReply() ? SQLQueryResult::decode(answer.bytes()) : std::nullopt);
                // A session cannot be changed, so a second one is built on the same handle to
                // carry the spec. Dropping the first is harmless to the connection because
                // releasing a session does not close its handle.
                outcome.session = std::make_shared<const SQLSession>(Token{}, outcome.session->handle(), engine, core,
                                                                     &ServerDialect::spec(engine, read));
            }
        return outcome;
    });
}

SQLSession::ConnectOutcome SQLSession::connectOutcome(const std::optional<ConnResult>& reply, SQLEngine engine,
                                                      const SqlCoreApi& api) {
    ConnectOutcome out;
    if (!reply) {
        out.message = kNothing;
        return out;
    }
    // Both are needed: ok without a handle leaves nothing to run statements on, so it falls
    // through to the failure path.
    if (reply->ok && reply->handle) {
        sessionLog(engine,
                   [&]() -> QString { return QStringLiteral("connected handle=") + QString::number(*reply->handle); });
        out.kind = ConnectOutcome::Kind::success;
        out.session = std::make_shared<const SQLSession>(Token{}, *reply->handle, engine, &api);
        return out;
    }
    sessionLog(engine, [&]() -> QString {
        return QStringLiteral("connect failed: ") + reply->error.value_or(QStringLiteral("unknown"));
    });
    out.message = reply->error.value_or(QStringLiteral("Connection failed"));
    // The hint goes on a second line and is used for the two TLS kinds below only; a plain failure
    // keeps the bare error text.
    const QString longMessage = reply->hint ? out.message + u'\n' + *reply->hint : out.message;
    // An absent errorKind compares unequal to any text, so such a reply, like one with an unlisted
    // kind, stays a plain failure.
    if (reply->errorKind == QStringLiteral("tlsUnavailable")) {
        out.kind = ConnectOutcome::Kind::tlsFailure;
        out.tls = TLSFailure::unavailable;
        out.message = longMessage;
    } else if (reply->errorKind == QStringLiteral("tlsVerifyFailed")) {
        out.kind = ConnectOutcome::Kind::tlsFailure;
        out.tls = TLSFailure::verifyFailed;
        out.message = longMessage;
    }
    return out;
}

QFuture<SQLSession::QueryResult> SQLSession::query(const QString& statement) const {
    return runQuery(statement, false);
}

QFuture<SQLSession::QueryResult> SQLSession::catalogQuery(const QString& statement) const {
    return runQuery(statement, true);
}

QFuture<SQLSession::QueryResult> SQLSession::catalogQuery(const QString& statement, qint64 tag) const {
    return runQuery(statement, true, tag);
}

qint64 SQLSession::newCatalogTag() {
    // Incremented before it is returned, so the first tag is 1 and 0 stays free to mean no tag.
    // The atomic keeps tags distinct when several threads ask at once.
    static std::atomic<qint64> last{0};
    return ++last;
}

void SQLSession::cancelCatalog(qint64 tag) const {
    sessionLog(m_engine, [tag]() -> QString { return QStringLiteral("cancel catalog %1").arg(tag); });
    // The returned future is dropped on purpose: nothing waits for the cancel. The function
    // pointer, handle and tag are copied, so the session may be released before the job runs.
    coreJob([cancel = m_api->cancelCatalog, handle = m_handle, tag] { CoreText::callPlain(cancel, handle, tag); });
}

QFuture<SQLSession::QueryResult> SQLSession::runQuery(const QString& statement, bool catalog, qint64 tag) const {
    // Logged, read and encoded on the worker: the caller, often a key press on the GUI thread,
    // only queues the statement (the log switches are read from the preferences file).
    return coreJob([core = m_api, handle = m_handle, engine = m_engine, statement, catalog, tag] {
        sessionLog(engine, [&]() -> QString {
            return (catalog ? QStringLiteral("catalog: ") : QStringLiteral("query: ")) + maskSqlSecrets(statement);
        });
        // The condition groups as (!catalog and returnsRows) ? 1 : 0, and likewise below. The two
        // flags are independent: a statement that returns rows but is not read-only gives mode 1
        // and stopAtLimit 0.
        const int mode = !catalog && SQLStatementSplitter::returnsRows(statement) ? 1 : 0;
        const int stopAtLimit = !catalog && SQLStatementSplitter::isReadOnly(statement) ? 1 : 0;
        const QByteArray sql = statement.toUtf8();
        std::optional<SQLQueryResult> decoded;
        if (!catalog) {
            decoded = runStreamedQuery(*core, handle, sql, mode, stopAtLimit);
        } else {
            // Tag 0 takes the untagged function, which is how the catalogQuery overload without a
            // tag arrives here; cancelCatalog cannot name such a query.
            const CoreText reply = tag != 0 ? CoreText::call(core->catalogQueryTagged, handle, sql, tag)
                                            : CoreText::call(core->catalogQuery, handle, sql);
            if (reply.hasReply()) decoded = SQLQueryResult::decode(reply.bytes());
        }
        QueryResult result = queryOutcome(std::move(decoded));
        logQueryOutcome(engine, result);
        return result;
    });
}

// Guarantees that a missing reply becomes a result with an error and ok false, so callers need no
// separate case for it. It also makes an empty table look like one: ok with columns ["id"] and no
// row list comes out with an empty list, while a statement without columns keeps rows absent.
SQLSession::QueryResult SQLSession::queryOutcome(std::optional<QueryResult> reply) {
    if (!reply) {
        QueryResult missing;
        missing.error = kInvalid;
        return missing;
    }
    QueryResult result = std::move(*reply);
    // The core leaves out an empty row list.
    if (result.ok && result.columns && !result.rows) result.rows.emplace();
    return result;
}

QFuture<std::optional<qint64>> SQLSession::count(const QString& statement) const {
    // The continuation captures nothing, so the session may be gone by then. It runs on the thread
    // that finishes the query, or on the caller's if the query has already finished.
    return catalogQuery(statement).then([](const QueryResult& r) { return countOf(r); });
}

// Strict on purpose: a failed query, no rows, a NULL first cell or text that is not a plain
// decimal gives none rather than 0, so a caller can tell "zero rows counted" from "not known".
std::optional<qint64> SQLSession::countOf(const QueryResult& result) {
    if (!result.rows || result.rows->empty() || result.rows->front().empty() || !result.rows->front().front())
        return std::nullopt;
    const QString& cell = *result.rows->front().front();
    qsizetype i = 0;
    if (i < cell.size() && (cell[i] == u'+' || cell[i] == u'-')) ++i;
    // Covers the empty text as well as a lone "+" or "-".
    if (i == cell.size()) return std::nullopt;
    // Checked by hand because toLongLong skips surrounding white space; with this test " 7", "1e3"
    // and "12.0" all give none.
    for (qsizetype j = i; j < cell.size(); ++j)
        if (cell[j] < u'0' || cell[j] > u'9') return std::nullopt;
    bool ok = false;
    // toLongLong refuses a leading "+", so the sign is read here.
    const qint64 magnitude = QStringView(cell).mid(i).toLongLong(&ok);
    // "-42" has i = 1, magnitude 42 and result -42. For "-9223372036854775808" the magnitude is
    // one above the signed maximum, so ok is false here and the unsigned read below recognises it.
    // The same digits without the minus end as none.
    if (ok) return cell.startsWith(u'-') ? -magnitude : magnitude;
    // The one value whose magnitude does not fit: the lowest.
    if (cell.startsWith(u'-') &&
        QStringView(cell).mid(i).toULongLong(&ok) == static_cast<qulonglong>(std::numeric_limits<qint64>::max()) + 1 &&
        ok)
        return std::numeric_limits<qint64>::min();
    return std::nullopt;
}

QFuture<SQLSession::ValueFetch> SQLSession::valueBytes(const QString& statement) const {
    sessionLog(m_engine, [&]() -> QString { return QStringLiteral("value bytes: ") + maskSqlSecrets(statement); });
    return coreJob([core = m_api, handle = m_handle, sql = statement.toUtf8()] {
        const CoreText reply = CoreText::call(core->valueBytes, handle, sql);
        return valueOutcome(reply.hasReply() ? SQLValueResult::decode(reply.bytes()) : std::nullopt);
    });
}

// The order of the tests is the rule: a non-empty error wins even over ok, then a false ok, then
// SQL NULL, and only then are the bytes looked at. NULL is a kind of its own, so it is not
// confused with a value of zero bytes.
SQLSession::ValueFetch SQLSession::valueOutcome(const std::optional<ValueResult>& reply) {
    ValueFetch out;
    if (!reply) {
        out.message = QStringLiteral("No answer from the database");
    } else if (reply->error && !reply->error->isEmpty()) {
        out.message = *reply->error;
    } else if (!reply->ok) {
        out.message = QStringLiteral("Could not read that value");
    } else if (reply->isNull) {
        out.kind = ValueFetch::Kind::null;
    } else {
        // A default FromBase64Result counts as successfully decoded, so the test below must also
        // ask whether base64 was there. A present but empty text is valid and gives the bytes kind
        // with empty data.
        auto decoded = reply->base64 ? QByteArray::fromBase64Encoding(reply->base64->toLatin1(),
                                                                      QByteArray::AbortOnBase64DecodingErrors)
                                     : QByteArray::FromBase64Result{};
        // toLatin1 would turn a character past Latin-1 into "?", which is outside the alphabet
        // anyway; anything outside it, white space included, fails.
        if (reply->base64 && decoded) {
            out.kind = ValueFetch::Kind::bytes;
            out.data = std::move(*decoded);
        } else {
            out.message = QStringLiteral("That value did not decode");
        }
    }
    return out;
}

QFuture<SQLSession::BatchResult> SQLSession::execBatch(const QList<BatchStatement>& statements) const {
    sessionLog(m_engine, [&]() -> QString { return QStringLiteral("batch: %1 statements").arg(statements.size()); });
    // Encoded before queueing, and for the whole list: one text that cannot be encoded refuses the
    // batch, and no statement of it reaches the core.
    const auto encoded = BatchResult::encode(statements);
    if (!encoded) {
        BatchResult refused;
        refused.error = QStringLiteral("Could not encode the changes");
        return QtFuture::makeReadyFuture(refused);
    }
    return coreJob([core = m_api, handle = m_handle, engine = m_engine, json = *encoded] {
        const CoreText reply = CoreText::call(core->execBatch, handle, json);
        const auto decoded = reply.hasReply() ? SQLBatchResult::decode(reply.bytes()) : std::nullopt;
        if (!decoded) {
            BatchResult missing;
            missing.error = kInvalid;
            return missing;
        }
        if (decoded->error)
            sessionLog(engine, [&]() -> QString { return QStringLiteral("batch error: ") + *decoded->error; });
        // An error from the core is passed on within the result, together with fields such as
        // failedIndex and inTransaction, so the caller can see where the batch stopped.
        return *decoded;
    });
}

QFuture<QList<SQLColumn>> SQLSession::columns(const QString& schema, const QString& table) const {
    return catalogQuery(spec().columnsQuery(schema, table)).then([](const QueryResult& r) { return columnsOf(r); });
}

QList<SQLColumn> SQLSession::columnsOf(const QueryResult& result) {
    QList<SQLColumn> out;
    if (!result.rows) return out;
    // The cell order is a contract with each spec's columnsQuery: name, type, nullable, key,
    // default, extra. A short row is accepted because cellText gives "" for a missing cell; a NULL
    // default and an empty one therefore look alike.
    for (const auto& row : *result.rows) {
        SQLColumn c;
        c.name = QueryResult::cellText(row, 0);
        c.type = QueryResult::cellText(row, 1);
        const QString nullable = QueryResult::cellText(row, 2).toUpper();
        // Compared in upper case, so "yes" and "y" count too; anything else, a missing cell
        // included, means not nullable.
        c.nullable = nullable == QStringLiteral("YES") || nullable == QStringLiteral("Y");
        c.key = QueryResult::cellText(row, 3);
        c.defaultValue = QueryResult::cellText(row, 4);
        c.extra = QueryResult::cellText(row, 5);
        out.append(c);
    }
    return out;
}

QFuture<SQLSession::Schema> SQLSession::schema() const {
    const SQLEngineSpec& spec = this->spec();
    // The positions matter: build reads the replies by the same index, so a statement added or
    // moved here must be matched there. A spec without one of these questions leaves an empty
    // slot, which is not asked and leaves its field absent.
    const std::array<std::optional<QString>, 6> statements{spec.currentDatabaseQuery(), spec.databasesQuery(),
                                                           spec.tablesQuery(),          spec.viewsQuery(),
                                                           spec.proceduresQuery(),      spec.functionsQuery()};
    using Replies = std::array<std::optional<QueryResult>, 6>;
    const QSet<QString> hidden = spec.hiddenSchemas();
    const auto build = [hidden](const Replies& replies) {
        Schema s;
        // The first cell may itself be NULL, in which case database stays none.
        if (const auto& r = replies[0]; r && r->rows && !r->rows->empty() && !r->rows->front().empty())
            s.database = r->rows->front().front();
        const auto list = [&](size_t i, const QSet<QString>& drop) -> std::optional<QStringList> {
            return replies[i] ? firstCells(*replies[i], drop) : std::nullopt;
        };
        // Only the database list is filtered by the hidden names; the four lists below pass an
        // empty set.
        s.databases = list(1, hidden);
        s.tables = list(2, {});
        s.views = list(3, {});
        s.procedures = list(4, {});
        s.functions = list(5, {});
        return s;
    };
    const auto asked =
        int(std::count_if(statements.begin(), statements.end(), [](const auto& s) { return s.has_value(); }));
    // With nothing to ask, no job would ever finish the promise, so the answer is made here.
    if (asked == 0) return QtFuture::makeReadyFuture(build({}));
    // The catalog queries run side by side on the pool, and the last one to end builds the schema
    // on its worker. Not QtFuture::whenAll: with this system's Qt (6.4), a query that ended on its
    // worker once ran a continuation that whenAll had attached whose promise was already empty
    // (a crash in the AddressSanitizer run).
    struct Gather {
        Replies replies;
        std::atomic<int> remaining{0};
        QPromise<Schema> promise;
    };
    // Shared by the jobs, since schema() returns before they end; the last job to let go frees it.
    auto gather = std::make_shared<Gather>();
    // Set to the full number before the first job is queued. Counting up inside the loop could let
    // a quick job reach zero while others were still to be queued, and finish the promise too
    // early.
    gather->remaining = asked;
    gather->promise.start();
    QFuture<Schema> out = gather->promise.future();
    for (size_t i = 0; i < statements.size(); ++i) {
        if (!statements[i]) continue;
        sessionLog(m_engine, [&]() -> QString { return QStringLiteral("catalog: ") + maskSqlSecrets(*statements[i]); });
        coreJob([gather, build, i, core = m_api, handle = m_handle, engine = m_engine, sql = statements[i]->toUtf8()] {
            const CoreText reply = CoreText::call(core->catalogQuery, handle, sql);
            QueryResult result = queryOutcome(reply.hasReply() ? SQLQueryResult::decode(reply.bytes()) : std::nullopt);
            logQueryOutcome(engine, result);
            // Each job writes only its own slot, so the array needs no lock.
            gather->replies[i] = std::move(result);
            // fetch_sub returns the value before the subtraction, so with three jobs they see 3, 2
            // and 1, and only the one that sees 1 builds the schema. The acquire-release order
            // makes the slots written by the other jobs visible to it.
            if (gather->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                gather->promise.addResult(build(gather->replies));
                gather->promise.finish();
            }
            return true;
        });
    }
    return out;
}

QFuture<std::optional<SQLSession::EncryptionStatus>> SQLSession::encryptionStatus(DatabaseTLSMode tlsMode) const {
    std::optional<QString> statement;
    switch (m_engine.value()) {
    case SQLEngine::mysql:
        statement = QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        break;
    case SQLEngine::postgres:
        statement = QStringLiteral("SELECT ssl::text, COALESCE(version, ''), COALESCE(cipher, '') FROM pg_stat_ssl "
                                   "WHERE pid = pg_backend_pid()");
        break;
    case SQLEngine::sqlserver:
        statement = QStringLiteral("SELECT CAST(encrypt_option AS varchar(8)), COALESCE(CAST(protocol_version AS "
                                   "varchar(16)), '') FROM sys.dm_exec_connections WHERE session_id = @@SPID");
        break;
    case SQLEngine::oracle:
        statement = QStringLiteral("SELECT SYS_CONTEXT('USERENV', 'NETWORK_PROTOCOL') FROM dual");
        break;
    default:
        break;
    }
    // Engines without a statement are still sent through encryptionOf, which answers from the
    // engine and the TLS mode alone.
    if (!statement) return QtFuture::makeReadyFuture(encryptionOf(m_engine, tlsMode, std::nullopt));
    return catalogQuery(*statement).then([engine = m_engine, tlsMode](const QueryResult& r) {
        return encryptionOf(engine, tlsMode, r);
    });
}

std::optional<SQLSession::EncryptionStatus> SQLSession::encryptionOf(SQLEngine engine, DatabaseTLSMode tlsMode,
                                                                     const std::optional<QueryResult>& result) {
    using State = EncryptionStatus::State;
    // The server can tell that the link is encrypted but not whether its certificate was checked,
    // so that part comes from the mode: verifyFull makes an encrypted link verified.
    const State secured = tlsMode == DatabaseTLSMode::verifyFull ? State::verified : State::encrypted;
    switch (engine.value()) {
    case SQLEngine::sqlite:
    case SQLEngine::duckdb:
        return std::nullopt;
    case SQLEngine::athena:
        return EncryptionStatus{secured, QStringLiteral("HTTPS")};
    case SQLEngine::clickhouse:
        // Decided by the configured mode alone; the result is not consulted. A mode other than the
        // two listed counts as plain.
        switch (tlsMode) {
        case DatabaseTLSMode::require:
            return EncryptionStatus{State::encrypted, std::nullopt};
        case DatabaseTLSMode::verifyFull:
            return EncryptionStatus{State::verified, std::nullopt};
        default:
            return EncryptionStatus{State::plain, std::nullopt};
        }
    default:
        break;
    }
    // A question that failed or came back empty gives the default state, unknown, so it is not
    // reported as plain.
    if (!result || result->error || !result->rows || result->rows->empty() || result->rows->front().empty())
        return EncryptionStatus{};
    const auto& row = result->rows->front();
    const auto cell = [&](size_t i) { return QueryResult::cellText(row, i); };
    const EncryptionStatus plain{State::plain, std::nullopt};
    switch (engine.value()) {
    case SQLEngine::mysql:
        // The status row holds the variable's name and then its value, so the cipher is in cell 1;
        // it is empty on an unencrypted connection.
        return cell(1).isEmpty() ? plain : EncryptionStatus{secured, cell(1)};
    case SQLEngine::postgres: {
        const QString on = cell(0).toLower();
        // Several spellings of true are accepted, in any case. A row of "true", "TLSv1.3" and
        // "TLS_AES_256_GCM_SHA384" under verifyFull gives verified with the detail "TLSv1.3
        // TLS_AES_256_GCM_SHA384"; empty parts leave no stray blank.
        if (on != QStringLiteral("t") && on != QStringLiteral("true") && on != QStringLiteral("1")) return plain;
        QStringList parts;
        for (const QString& part : {cell(1), cell(2)})
            if (!part.isEmpty()) parts.append(part);
        return EncryptionStatus{secured, parts.isEmpty() ? std::nullopt : std::optional(parts.join(u' '))};
    }
    case SQLEngine::sqlserver:
        if (cell(0).toUpper() != QStringLiteral("TRUE")) return plain;
        // An encrypted link with no protocol version still counts as secured, only without a
        // detail.
        return EncryptionStatus{secured, cell(1).isEmpty() ? std::nullopt : std::optional(cell(1))};
    case SQLEngine::oracle:
        if (cell(0).toLower() != QStringLiteral("tcps")) return plain;
        return EncryptionStatus{secured, QStringLiteral("TCPS")};
    default:
        return EncryptionStatus{};
    }
}

void SQLSession::cancel() const {
    sessionLog(m_engine, []() -> QString { return QStringLiteral("cancel"); });
    coreJob([cancel = m_api->cancel, handle = m_handle] { CoreText::callPlain(cancel, handle); });
}

void SQLSession::close() const {
    // Queued at utility priority, below the statements' jobs. Nothing here records that the handle
    // was closed, so a second call would send a second close; the owner has to keep to one.
    coreJob([close = m_api->close, handle = m_handle] { CoreText::callPlain(close, handle); },
            CoreCallPriority::utility);
}

bool SQLSession::isBinaryType(const QString& typeName) {
    // The same seven words the core renders binary cells by.
    static const std::array<QLatin1String, 7> words{
        QLatin1String("BLOB"),  QLatin1String("BINARY"), QLatin1String("BYTEA"), QLatin1String("BYTES"),
        QLatin1String("IMAGE"), QLatin1String("RAW"),    QLatin1String("VARBIT")};
    // Matched as a part of the upper-case name, so lengths and prefixes do not matter:
    // "varbinary(16)" contains BINARY and "longblob" contains BLOB, while "bit" matches none. A
    // word added here but not in the core would make the two disagree on which cells are binary.
    const QString upper = typeName.toUpper();
    for (const auto& w : words)
        if (upper.contains(w)) return true;
    return false;
}
