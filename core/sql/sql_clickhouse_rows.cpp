#include "sql/sql_clickhouse_rows.h"

#include "sql/sql_clickhouse.h"
#include "sql/sql_exec.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <deque>

namespace qx::sql {

namespace {

using text::upper;

// A type without its NULLABLE( ) wrapper.
std::string_view innerType(std::string_view type) {
    if (type.size() > 10 && type.substr(0, 9) == "NULLABLE(" && type.back() == ')')
        return type.substr(9, type.size() - 10);
    return type;
}

Value fieldValue(std::string_view raw, std::string_view type) {
    if (raw == "\\N") return Value::null();
    std::string bytes = tsvUnescape(raw);
    const std::string_view inner = innerType(type);
    if (inner == "FLOAT32") {
        float v = 0;
        const auto r = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
        if (r.ec == std::errc() && r.ptr == bytes.data() + bytes.size()) return Value::ofFloat(v);
    } else if (inner == "FLOAT64") {
        double v = 0;
        const auto r = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
        if (r.ec == std::errc() && r.ptr == bytes.data() + bytes.size()) return Value::ofDouble(v);
    }
    // Text as sent; a string that is not UTF-8 is shown as binary.
    if (validUtf8(bytes)) return Value::ofText(std::move(bytes));
    return Value::ofBytes(std::move(bytes));
}

class ChRows final : public ChRowStream {
public:
    ChRows(std::unique_ptr<ChLines> lines, Layout layout) : lines_(std::move(lines)), layout_(layout) {}
    ~ChRows() override { close(); }

    Failure open() override {
        // An empty body has no columns, whatever its format.
        std::string first;
        if (!dataLine(first, 0)) return error_;
        const auto n = split(first);
        switch (layout_) {
        case Layout::NamesAndTypes: {
            std::string types;
            if (!dataLine(types, n.size())) return error_ ? error_ : Error("the ClickHouse reply has no types line");
            const auto t = split(types);
            for (size_t i = 0; i < n.size(); ++i)
                columns_.push_back(Column{tsvUnescape(n[i]), i < t.size() ? upper(tsvUnescape(t[i])) : std::string()});
            break;
        }
        case Layout::Names:
            for (const auto name : n) columns_.push_back(Column{tsvUnescape(name), ""});
            break;
        case Layout::Bare:
            for (size_t i = 0; i < n.size(); ++i) columns_.push_back(Column{"c" + std::to_string(i + 1), ""});
            pending_ = std::move(first);
            break;
        case Layout::Text:
            columns_.push_back(Column{"result", ""});
            pending_ = std::move(first);
            break;
        }
        return std::nullopt;
    }

    const std::vector<Column>& columns() const override { return columns_; }

    bool next(std::vector<Value>& row) override {
        if (ended_) return false;
        std::string line;
        if (pending_) {
            line = std::move(*pending_);
            pending_.reset();
        } else if (!dataLine(line, layout_ == Layout::Text ? 0 : columns_.size())) {
            ended_ = true;
            return false;
        }
        row.clear();
        if (layout_ == Layout::Text) {
            row.push_back(validUtf8(line) ? Value::ofText(line) : Value::ofBytes(line));
            return true;
        }
        const auto fields = split(line);
        for (size_t i = 0; i < columns_.size(); ++i)
            row.push_back(i < fields.size() ? fieldValue(fields[i], columns_[i].type) : Value::null());
        return true;
    }

    bool nextResultSet() override {
        std::vector<Value> row;
        while (next(row)) {
        }
        return false;  // one result set a statement
    }

    Failure error() const override { return error_; }

    void close() override {
        if (closed_) return;
        closed_ = true;
        lines_->finish();
    }

private:
    // Held lines past this many bytes are given back as rows: the server's failure is short.
    static constexpr size_t kHoldLimit = 64 * 1024;

    static std::vector<std::string_view> split(std::string_view line) {
        std::vector<std::string_view> out;
        size_t from = 0;
        for (;;) {
            const size_t tab = line.find('\t', from);
            out.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        return out;
    }

    static size_t fieldCount(std::string_view line) {
        return static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
    }

    // The next line that is data; false at the end of the body, with error_ set when the body
    // ended with the server's failure or the transfer failed. `fields` is the number of columns
    // when it is known to be two or more: a line of exactly that many fields is a row whatever it
    // says. Otherwise any line after a held one shows that the held one was a row.
    // Each line is read once: held lines are given back as rows from the front when later data
    // shows they were, or when they pass kHoldLimit, so the work stays linear in the body.
    bool dataLine(std::string& line, size_t fields) {
        const bool shaped = fields >= 2;
        if (shaped && fields != heldFields_) settleHeld(fields);
        for (;;) {
            if (!rows_.empty()) {
                line = std::move(rows_.front());
                rows_.pop_front();
                return true;
            }
            std::string more;
            if (!lines_->readLine(more)) {
                if (lines_->failure()) {
                    error_ = lines_->failure();
                } else if (!held_.empty()) {
                    std::string text;
                    for (const auto& h : held_) text += (text.empty() ? "" : "\n") + h;
                    held_.clear();
                    heldBytes_ = 0;
                    error_ = Error(trimReplyEnd(std::move(text)));
                }
                return false;
            }
            const bool isRow = shaped && fieldCount(more) == fields;
            if (held_.empty()) {
                if (isRow || !isServerError(more)) {
                    line = std::move(more);
                    return true;
                }
                hold(std::move(more), fields);
                continue;
            }
            if (isRow || !shaped) {
                // Data followed: the held lines were rows.
                giveBack(held_.size());
                if (!isRow && isServerError(more)) {
                    hold(std::move(more), fields);
                } else {
                    rows_.push_back(std::move(more));
                }
                continue;
            }
            hold(std::move(more), fields);
            // Past the limit the front is a row; the failure, if any, starts at a later line
            // that looks like one.
            while (heldBytes_ > kHoldLimit) {
                giveBack(1);
                size_t plain = 0;
                while (plain < held_.size() && !isServerError(held_[plain])) ++plain;
                giveBack(plain);
            }
        }
    }

    void hold(std::string line, size_t fields) {
        heldBytes_ += heldCost(line);
        heldFields_ = fields;
        held_.push_back(std::move(line));
    }

    // Moves the first n held lines to the rows.
    void giveBack(size_t n) {
        for (; n > 0 && !held_.empty(); --n) {
            heldBytes_ -= heldCost(held_.front());
            rows_.push_back(std::move(held_.front()));
            held_.pop_front();
        }
    }

    // Lines held while the column count was not known yet: one of exactly `fields` fields is a
    // row, and so is every line before it.
    void settleHeld(size_t fields) {
        size_t upTo = 0;
        for (size_t i = 0; i < held_.size(); ++i)
            if (fieldCount(held_[i]) == fields) upTo = i + 1;
        giveBack(upTo);
        size_t plain = 0;
        while (plain < held_.size() && !isServerError(held_[plain])) ++plain;
        giveBack(plain);
        heldFields_ = fields;
    }

    // A held line costs its bytes and its bookkeeping, so empty lines count too.
    static size_t heldCost(const std::string& line) { return line.size() + sizeof(std::string) + 16; }

    std::unique_ptr<ChLines> lines_;
    const Layout layout_;
    std::vector<Column> columns_;
    std::optional<std::string> pending_;
    std::deque<std::string> held_;  // lines that may be the server's failure, if the body ends
    size_t heldBytes_ = 0;
    size_t heldFields_ = 0;         // the column count the held lines were judged by
    std::deque<std::string> rows_;  // lines known to be data, not handed out yet
    bool ended_ = false;
    bool closed_ = false;
    Failure error_;
};

}  // namespace

bool isServerError(std::string_view line) {
    return line.substr(0, 6) == "Code: " && line.find("DB::Exception") != std::string_view::npos;
}

std::string trimReplyEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::unique_ptr<ChRowStream> makeChRows(std::unique_ptr<ChLines> lines, Layout layout) {
    return std::make_unique<ChRows>(std::move(lines), layout);
}

std::string tsvUnescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const char e = field[++i];
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'a':
            out += '\a';
            break;
        case 'v':
            out += '\v';
            break;
        case 'x': {
            unsigned v = 0;
            if (i + 2 < field.size() &&
                std::from_chars(field.data() + i + 1, field.data() + i + 3, v, 16).ptr == field.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
            } else {
                out += 'x';
            }
            break;
        }
        default:
            out += e;
            break;  // \' \\ and anything else: the character itself
        }
    }
    return out;
}

}  // namespace qx::sql
