/*
 * Turns the core's JSON replies into result values and a batch of statements into the JSON sent to
 * it. The small replies share one path: envelope parses the text and takes out the required ok
 * flag, then Fields reads the optional keys from the tree. A key of the wrong type rejects the
 * whole reply, so callers get a complete result or none. Query replies go to a separate reader
 * because of their size. Encoding is equally strict: one text that cannot be written as UTF-8
 * refuses the whole batch.
 */
#include "database/session/SqlReplies.h"

#include "database/session/QueryReplyReader.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using Json = nlohmann::json;

// Passing the size keeps NUL characters inside the text; reading up to a terminator would cut it
// there.
QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The small replies are read as a tree; each reader leaves `out` alone when the key is absent
// and answers false when it is present with the wrong type.
class Fields {
public:
    // Holds only a reference, so the parsed object must outlive the reader; each decode keeps it
    // in a local for that reason.
    explicit Fields(const Json& object) : o_(object) {}

    bool flag(const char* key, bool& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    }
    // Keeps an absent key apart from false: out stays as it was when the key is missing and is set
    // only after a valid read.
    bool flag(const char* key, std::optional<bool>& out) const {
        bool v = false;
        if (!o_.contains(key)) return true;
        if (!flag(key, v)) return false;
        out = v;
        return true;
    }
    bool integer(const char* key, std::optional<qint64>& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        const auto v = asInteger(*it);
        if (!v) return false;
        out = v;
        return true;
    }
    bool text(const char* key, std::optional<QString>& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        // JSON null is not a string either, so a key present with null fails the read instead of
        // counting as absent.
        if (!it->is_string()) return false;
        out = fromStd(it->get_ref<const std::string&>());
        return true;
    }
    bool integers(const char* key, std::optional<QList<qint64>>& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        if (!it->is_array()) return false;
        // Filled aside and moved at the end, so a bad item halfway leaves out untouched.
        QList<qint64> list;
        for (const Json& item : *it) {
            const auto v = asInteger(item);
            if (!v) return false;
            list.append(*v);
        }
        out = std::move(list);
        return true;
    }

    // The unsigned test comes first because is_number_integer is also true for unsigned numbers.
    // 9223372036854775808, one above the qint64 maximum, is refused here instead of turning
    // negative. Numbers written with a fraction, such as 1.0, are refused too.
    static std::optional<qint64> asInteger(const Json& v) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
            return static_cast<qint64>(u);
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return std::nullopt;
    }

private:
    const Json& o_;
};

// An object with a boolean `ok`, or none.
std::optional<Json> envelope(const QByteArray& text, bool& ok) {
    // The last argument turns exceptions off: malformed text yields a discarded value, which is
    // not an object and so ends as none on the next line.
    Json j = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find("ok");
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    ok = it->get<bool>();
    return j;
}

}  // namespace

std::optional<SQLConnResult> SQLConnResult::decode(const QByteArray& text) {
    SQLConnResult r;
    // envelope writes r.ok directly; a reply with ok false still decodes, and its error text is
    // read below like any other key.
    const auto j = envelope(text, r.ok);
    if (!j) return std::nullopt;
    const Fields f(*j);
    if (!f.integer("handle", r.handle) || !f.text("error", r.error) || !f.text("hint", r.hint) ||
        !f.text("errorKind", r.errorKind))
        return std::nullopt;
    return r;
}

// A NULL cell and an index past the end of the row both give an empty string, so callers that must
// tell NULL from empty text have to look at the row itself.
QString SQLQueryResult::cellText(const Row& row, size_t index) {
    return index < row.size() && row[index] ? *row[index] : QString();
}

std::optional<SQLQueryResult> SQLQueryResult::decode(const QByteArray& text) {
    // A statement's reply may hold 5000 rows of many columns: read in one pass, each cell
    // straight into its row.
    return queryreply::read(text.constData(), static_cast<size_t>(text.size()));
}

std::optional<SQLValueResult> SQLValueResult::decode(const QByteArray& text) {
    SQLValueResult r;
    const auto j = envelope(text, r.ok);
    if (!j) return std::nullopt;
    const Fields f(*j);
    if (!f.text("base64", r.base64) || !f.integer("bytes", r.bytes) || !f.flag("isNull", r.isNull) ||
        !f.text("error", r.error))
        return std::nullopt;
    return r;
}

std::optional<SQLBatchResult> SQLBatchResult::decode(const QByteArray& text) {
    SQLBatchResult r;
    const auto j = envelope(text, r.ok);
    if (!j) return std::nullopt;
    const Fields f(*j);
    if (!f.integers("affected", r.affected) || !f.text("error", r.error) || !f.integer("failedIndex", r.failedIndex) ||
        !f.flag("inTransaction", r.inTransaction) || !f.flag("sessionReset", r.sessionReset))
        return std::nullopt;
    return r;
}

// Each statement becomes an object with its keys in insertion order, for example {"sql":"DELETE
// FROM t WHERE id = ?","params":["7"],"expect":1}; "expect" appears only when set.
std::optional<QByteArray> SQLBatchResult::encode(const QList<SQLBatchStatement>& statements) {
    // A lone surrogate has no UTF-8 form; Qt would write a replacement character and change the
    // value that reaches the table.
    const auto utf8 = [](const QString& s) -> std::optional<std::string> {
        if (!s.isValidUtf16()) return std::nullopt;
        return s.toStdString();
    };
    using Out = nlohmann::ordered_json;
    // Made an array explicitly, so that no statements encode as [] and not as null; params below
    // is treated the same way.
    Out list = Out::array();
    for (const SQLBatchStatement& st : statements) {
        Out item = Out::object();
        const auto sql = utf8(st.sql);
        if (!sql) return std::nullopt;
        item["sql"] = *sql;
        Out params = Out::array();
        for (const auto& p : st.params) {
            if (!p) {
                // An absent parameter is sent as JSON null, which keeps it distinct from an empty
                // string, sent as "".
                params.push_back(nullptr);
                continue;
            }
            const auto v = utf8(*p);
            if (!v) return std::nullopt;
            params.push_back(*v);
        }
        item["params"] = std::move(params);
        if (st.expect) item["expect"] = *st.expect;
        list.push_back(std::move(item));
    }
    // dump throws when a string is not valid UTF-8; the catch turns that into none like the other
    // refusals.
    try {
        return QByteArray::fromStdString(list.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
