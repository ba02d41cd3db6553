/*
 * Decodes a query reply while the JSON is being parsed, without building a tree. The parser calls
 * one handler per token, and each handler decides from the nesting depth and the last key read
 * where the value goes. A handler that returns false stops the parse, and decode then gives none
 * instead of a half-filled reply.
 */
#include "connect/SqlQueryReply.h"

#include <nlohmann/json.hpp>

namespace {

// Fills the reply as the parser reads: top-level fields by key, the texts of the two column
// lists, and cells of rows (a list of lists of texts or nulls). Anything else fails the decode.
class ReplySax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ReplySax(SqlQueryReply& out) : out_(out) {}

    bool null() override {
        if (depth_ == 3 && key_ == Key::Rows) {
            out_.rows.back().emplace_back();
            return true;
        }
        // At depth 2 a null is refused, so neither a column name nor a whole row can be null.
        return depth_ == 1;  // an absent list written as null
    }
    bool boolean(bool v) override {
        if (depth_ != 1) return false;
        switch (key_) {
        case Key::Ok: out_.ok = v; return true;
        case Key::Truncated: out_.truncated = v; return true;
        case Key::Partial: out_.partial = v; return true;
        case Key::Cancelled: out_.cancelled = v; return true;
        case Key::InTransaction: out_.inTransaction = v; return true;
        case Key::SessionReset: out_.sessionReset = v; return true;
        // A boolean under any other top-level key is skipped, which lets the reply carry
        // additional flags.
        default: return true;
        }
    }
    bool number_integer(number_integer_t v) override { return number(v); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<qint64>(v)); }
    // Floats are accepted at the top level but not stored. Inside rows they fail the decode, as
    // cells have to arrive as texts.
    bool number_float(number_float_t, const string_t&) override { return depth_ == 1; }
    bool string(string_t& v) override {
        if (depth_ == 3 && key_ == Key::Rows) {
            out_.rows.back().emplace_back(QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())));
            return true;
        }
        const QString text = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
        if (depth_ == 2 && key_ == Key::Columns) return out_.columns.append(text), true;
        if (depth_ == 2 && key_ == Key::ColumnTypes) return out_.columnTypes.append(text), true;
        if (depth_ == 1 && key_ == Key::Error) return out_.error = text, true;
        return depth_ == 1;
    }
    bool binary(binary_t&) override { return false; }
    // Only the outermost object is accepted, so an object nested anywhere fails the decode, even
    // under an unknown key.
    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override {
        // The depth is raised first. For {"rows":[["1",null]]} the object gives 1, the outer list
        // 2 and the row 3, where the cells "1" and none are appended. A list as the outermost
        // value only reaches depth 1 and is refused below.
        ++depth_;
        if (depth_ == 2) return key_ == Key::Columns || key_ == Key::ColumnTypes || key_ == Key::Rows;
        if (depth_ == 3 && key_ == Key::Rows) {
            out_.rows.emplace_back();
            // The column count is only a size hint: when rows come before columns it is 0, and the
            // cells are still appended.
            out_.rows.back().reserve(static_cast<size_t>(out_.columns.size()));
            return true;
        }
        return false;
    }
    bool end_array() override { return --depth_, true; }
    bool key(string_t& k) override {
        // The key stays valid while the lists under it are read, because no nested object can
        // bring in another key.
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
    enum class Key { Other, Ok, Columns, ColumnTypes, Rows, RowsAffected, Error, Truncated, Partial, Cancelled,
                     InTransaction, SessionReset, ExtraResultSets };

    bool number(qint64 v) {
        if (depth_ != 1) return false;
        if (key_ == Key::RowsAffected) out_.rowsAffected = v;
        if (key_ == Key::ExtraResultSets) out_.extraResultSets = v;
        return true;
    }

    SqlQueryReply& out_;
    int depth_ = 0;
    Key key_ = Key::Other;
};

}  // namespace

std::optional<SqlQueryReply> SqlQueryReply::decode(const QByteArray& text) {
    SqlQueryReply reply;
    ReplySax sax(reply);
    // Empty or cut-off text ends in parse_error, which returns false and so leads here too.
    if (!nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &sax)) return std::nullopt;
    return reply;
}
