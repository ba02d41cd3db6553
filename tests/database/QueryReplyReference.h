/*
 * Decodes a JSON query reply through nlohmann's SAX callbacks into an SQLQueryResult, and names
 * the first field in which two such readings differ. The handler steers by three pieces of state:
 * how deep it stands, the last key read, and a counter that is above zero inside a value nobody
 * wants. From these a callback stores the value, passes over it or returns false, which stops the
 * parse. A reply of the wrong shape therefore gives no result at all, not a partly filled one. An
 * unknown key may hold a value of any kind, while a known key accepts just its own.
 */
#pragma once

// The tree parser's reading of a query reply, event by event: the reference the one-pass reader
// is held to in the tests and the fuzz target.
#include "database/session/SqlReplies.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

namespace orveltest {

namespace {

class QueryReplySax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit QueryReplySax(SQLQueryResult& out) : out_(out) {}

    bool sawOk() const { return sawOk_; }

    // Every character as written, a leading U+FEFF included: QString::fromUtf8 drops that one.
    static QString text(const std::string& v) {
        // The data pointer of an empty std::string is not null, so this gives an empty but not
        // null QString; differenceOf tells those two apart.
        if (v.empty()) return QString::fromUtf8(v.data(), 0);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8(QByteArrayView(v.data(), static_cast<qsizetype>(v.size())));
    }

    // A null is a value only as a cell, where it becomes an empty optional. For a key that is read
    // it ends the parse: {"error":null} is refused, {"other":null} passes.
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
            // Records that the key was there, not that it was true, so {"ok":false} still decodes.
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
        // nlohmann reports integers without a minus sign here. The unread key is let through
        // before the range check, so it may hold any size; for rowsAffected 9223372036854775808 is
        // refused, as the cast would not keep its value.
        if (skip_ || (depth_ == 1 && key_ == Key::Other)) return true;
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<qint64>::max())) return false;
        return number(static_cast<qint64>(v));
    }
    // A count written with a fraction or exponent is refused, even 5.0.
    bool number_float(number_float_t, const string_t&) override { return skip_ || (depth_ == 1 && key_ == Key::Other); }
    bool string(string_t& v) override {
        if (skip_) return true;
        if (depth_ == 3 && key_ == Key::Rows) return out_.rows->back().emplace_back(text(v)), true;
        // The list exists by now: depth 2 is reached only through start_array, which creates it,
        // and no key can change before the array ends because objects are refused there.
        if (depth_ == 2 && key_ == Key::Columns) return out_.columns->append(text(v)), true;
        if (depth_ == 2 && key_ == Key::ColumnTypes) return out_.columnTypes->append(text(v)), true;
        if (depth_ == 1 && key_ == Key::Error) return out_.error = text(v), true;
        return depth_ == 1 && key_ == Key::Other;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skip_) return ++skip_, true;
        if (depth_ == 0) return depth_ = 1, true;
        // Depth stays at 1 while the skip counter follows the nesting. For {"x":{"y":[1]}} it runs
        // 1, 2, 1, 0, and the next key is read as usual.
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
                // A repeated key starts its list afresh, so the last one wins.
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
            // Only a reservation: a reply that gives rows before columns decodes to the same
            // cells.
            if (out_.columns) out_.rows->back().reserve(static_cast<size_t>(out_.columns->size()));
            depth_ = 3;
            return true;
        }
        // Reached by an array at the root, inside a list of names or inside a row.
        return false;
    }
    bool end_array() override {
        if (skip_) return --skip_, true;
        // Closing a row goes from 3 to 2 with the key still Rows, so the next row can open.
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
    // Malformed JSON makes sax_parse return false, which referenceDecode turns into no result.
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

    // Common end of both integer callbacks; a number is taken at the top level only, so a numeric
    // cell in a row is refused.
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

    // Filled in place as events arrive, so it must outlive the parse and holds leftovers after a
    // refusal.
    SQLQueryResult& out_;
    // 0 before the root object, 1 in it, 2 in a list, 3 in a row.
    int depth_ = 0;
    int skip_ = 0;  // depth inside the value of a key that is not read
    Key key_ = Key::Other;
    bool sawOk_ = false;
};

}  // namespace

// The text needs no terminating zero, as the length bounds it. Anything but whitespace after the
// root object fails the parse, and so does a reply without "ok".
inline std::optional<SQLQueryResult> referenceDecode(const char* text, size_t length) {
    SQLQueryResult r;
    QueryReplySax sax(r);
    if (!nlohmann::json::sax_parse(text, text + length, &sax) || !sax.sawOk()) return std::nullopt;
    return r;
}

// The first field in which two readings differ ("" when none), cells' null and empty included.
inline std::string differenceOf(const std::optional<SQLQueryResult>& a, const std::optional<SQLQueryResult>& b) {
    if (a.has_value() != b.has_value()) return a ? "only the first read it" : "only the second read it";
    if (!a) return "";
    // QString's == treats null and empty as equal, hence the separate isNull comparison.
    const auto sameTexts = [](const std::optional<QStringList>& x, const std::optional<QStringList>& y) {
        if (x.has_value() != y.has_value()) return false;
        if (!x) return true;
        if (x->size() != y->size()) return false;
        for (qsizetype i = 0; i < x->size(); ++i)
            if ((*x)[i] != (*y)[i] || (*x)[i].isNull() != (*y)[i].isNull()) return false;
        return true;
    };
    if (a->ok != b->ok) return "ok";
    if (!sameTexts(a->columns, b->columns)) return "columns";
    if (!sameTexts(a->columnTypes, b->columnTypes)) return "columnTypes";
    if (a->rows.has_value() != b->rows.has_value()) return "rows present";
    if (a->rows) {
        if (a->rows->size() != b->rows->size()) return "row count";
        // Rows and cells count from zero: "cell 0,2" is the third cell of the first row.
        for (size_t r = 0; r < a->rows->size(); ++r) {
            const auto& x = (*a->rows)[r];
            const auto& y = (*b->rows)[r];
            if (x.size() != y.size()) return "cells in row " + std::to_string(r);
            for (size_t c = 0; c < x.size(); ++c)
                if (x[c].has_value() != y[c].has_value() ||
                    (x[c] && (*x[c] != *y[c] || x[c]->isNull() != y[c]->isNull())))
                    return "cell " + std::to_string(r) + "," + std::to_string(c);
        }
    }
    if (a->rowsAffected != b->rowsAffected) return "rowsAffected";
    if (a->error != b->error || (a->error && a->error->isNull() != b->error->isNull())) return "error";
    if (a->truncated != b->truncated || a->partial != b->partial || a->cancelled != b->cancelled ||
        a->inTransaction != b->inTransaction || a->sessionReset != b->sessionReset)
        return "flags";
    if (a->extraResultSets != b->extraResultSets) return "extraResultSets";
    return "";
}

}  // namespace orveltest
