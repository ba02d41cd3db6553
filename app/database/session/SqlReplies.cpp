#include "database/session/SqlReplies.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using Json = nlohmann::json;

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The small replies are read as a tree; each reader leaves `out` alone when the key is absent
// and answers false when it is present with the wrong type.
class Fields {
public:
    explicit Fields(const Json& object) : o_(object) {}

    bool flag(const char* key, bool& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    }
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
        if (!it->is_string()) return false;
        out = fromStd(it->get_ref<const std::string&>());
        return true;
    }
    bool integers(const char* key, std::optional<QList<qint64>>& out) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return true;
        if (!it->is_array()) return false;
        QList<qint64> list;
        for (const Json& item : *it) {
            const auto v = asInteger(item);
            if (!v) return false;
            list.append(*v);
        }
        out = std::move(list);
        return true;
    }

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
    Json j = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find("ok");
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    ok = it->get<bool>();
    return j;
}

// A statement's reply may hold 5000 rows of many columns, so it is read as the parser goes, each
// cell straight into its row, with no tree in between.
class QueryReplySax final : public nlohmann::json_sax<Json> {
public:
    explicit QueryReplySax(SQLQueryResult& out) : out_(out) {}

    bool sawOk() const { return sawOk_; }

    bool null() override {
        if (skip_) return true;
        if (depth_ == 3 && key_ == Key::Rows) return out_.rows->back().emplace_back(), true;
        return depth_ == 1 && key_ == Key::Other;
    }
    bool boolean(bool v) override {
        if (skip_) return true;
        if (depth_ != 1) return false;
        switch (key_) {
        case Key::Ok:
            sawOk_ = true;
            out_.ok = v;
            return true;
        case Key::Truncated:
            out_.truncated = v;
            return true;
        case Key::Partial:
            out_.partial = v;
            return true;
        case Key::Cancelled:
            out_.cancelled = v;
            return true;
        case Key::InTransaction:
            out_.inTransaction = v;
            return true;
        case Key::SessionReset:
            out_.sessionReset = v;
            return true;
        case Key::Other:
            return true;
        default:
            return false;
        }
    }
    bool number_integer(number_integer_t v) override { return number(v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (skip_ || (depth_ == 1 && key_ == Key::Other)) return true;
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max())) return false;
        return number(static_cast<qint64>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return skip_ || (depth_ == 1 && key_ == Key::Other); }
    bool string(string_t& v) override {
        if (skip_) return true;
        if (depth_ == 3 && key_ == Key::Rows) return out_.rows->back().emplace_back(fromStd(v)), true;
        if (depth_ == 2 && key_ == Key::Columns) return out_.columns->append(fromStd(v)), true;
        if (depth_ == 2 && key_ == Key::ColumnTypes) return out_.columnTypes->append(fromStd(v)), true;
        if (depth_ == 1 && key_ == Key::Error) return out_.error = fromStd(v), true;
        return depth_ == 1 && key_ == Key::Other;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (depth_ == 0) return depth_ = 1, true;
        if (depth_ == 1 && key_ == Key::Other) return skip_ = 1, true;
        return false;
    }
    bool end_object() override {
        if (skip_) return --skip_, true;
        return --depth_, true;
    }
    bool start_array(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (depth_ == 1) {
            switch (key_) {
            case Key::Other:
                skip_ = 1;
                return true;
            case Key::Columns:
                out_.columns.emplace();
                break;
            case Key::ColumnTypes:
                out_.columnTypes.emplace();
                break;
            case Key::Rows:
                out_.rows.emplace();
                break;
            default:
                return false;
            }
            depth_ = 2;
            return true;
        }
        if (depth_ == 2 && key_ == Key::Rows) {
            out_.rows->emplace_back();
            if (out_.columns) out_.rows->back().reserve(static_cast<size_t>(out_.columns->size()));
            depth_ = 3;
            return true;
        }
        return false;
    }
    bool end_array() override {
        if (skip_) return --skip_, true;
        return --depth_, true;
    }
    bool key(string_t& k) override {
        if (skip_) return true;
        key_ = k == "ok"                ? Key::Ok
               : k == "columns"         ? Key::Columns
               : k == "columnTypes"     ? Key::ColumnTypes
               : k == "rows"            ? Key::Rows
               : k == "rowsAffected"    ? Key::RowsAffected
               : k == "error"           ? Key::Error
               : k == "truncated"       ? Key::Truncated
               : k == "partial"         ? Key::Partial
               : k == "cancelled"       ? Key::Cancelled
               : k == "inTransaction"   ? Key::InTransaction
               : k == "sessionReset"    ? Key::SessionReset
               : k == "extraResultSets" ? Key::ExtraResultSets
                                        : Key::Other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Key {
        Other,
        Ok,
        Columns,
        ColumnTypes,
        Rows,
        RowsAffected,
        Error,
        Truncated,
        Partial,
        Cancelled,
        InTransaction,
        SessionReset,
        ExtraResultSets
    };

    bool number(qint64 v) {
        if (skip_) return true;
        if (depth_ != 1) return false;
        switch (key_) {
        case Key::RowsAffected:
            out_.rowsAffected = v;
            return true;
        case Key::ExtraResultSets:
            out_.extraResultSets = v;
            return true;
        case Key::Other:
            return true;
        default:
            return false;
        }
    }

    SQLQueryResult& out_;
    int depth_ = 0;
    int skip_ = 0;  // depth inside the value of a key that is not read
    Key key_ = Key::Other;
    bool sawOk_ = false;
};

}  // namespace

std::optional<SQLConnResult> SQLConnResult::decode(const QByteArray& text) {
    SQLConnResult r;
    const auto j = envelope(text, r.ok);
    if (!j) return std::nullopt;
    const Fields f(*j);
    if (!f.integer("handle", r.handle) || !f.text("error", r.error) || !f.text("hint", r.hint) ||
        !f.text("errorKind", r.errorKind))
        return std::nullopt;
    return r;
}

QString SQLQueryResult::cellText(const Row& row, size_t index) {
    return index < row.size() && row[index] ? *row[index] : QString();
}

std::optional<SQLQueryResult> SQLQueryResult::decode(const QByteArray& text) {
    SQLQueryResult r;
    QueryReplySax sax(r);
    if (!Json::sax_parse(text.constData(), text.constData() + text.size(), &sax) || !sax.sawOk()) return std::nullopt;
    return r;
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

std::optional<QByteArray> SQLBatchResult::encode(const QList<SQLBatchStatement>& statements) {
    // A lone surrogate has no UTF-8 form; Qt would write a replacement character and change the
    // value that reaches the table.
    const auto utf8 = [](const QString& s) -> std::optional<std::string> {
        if (!s.isValidUtf16()) return std::nullopt;
        return s.toStdString();
    };
    using Out = nlohmann::ordered_json;
    Out list = Out::array();
    for (const SQLBatchStatement& st : statements) {
        Out item = Out::object();
        const auto sql = utf8(st.sql);
        if (!sql) return std::nullopt;
        item["sql"] = *sql;
        Out params = Out::array();
        for (const auto& p : st.params) {
            if (!p) {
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
    try {
        return QByteArray::fromStdString(list.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
