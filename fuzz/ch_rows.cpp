// The ClickHouse reply reader over a stand-in transfer: the first byte picks the layout (low two
// bits) and whether the transfer ends in a failure (bit 2); the rest is the body. Besides
// crashes, the rows must be the body's data lines in order (each once), the server's failure is
// reported only when the body ends with lines that look like it, and a transfer failure always
// wins.
#include "sql/sql_clickhouse_rows.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qx::sql;

namespace {

void check(bool cond, const char* what) {
    if (cond) return;
    std::fprintf(stderr, "expectation failed: %s\n", what);
    std::abort();
}

class StandInLines final : public ChLines {
public:
    StandInLines(std::vector<std::string> lines, bool fails) : lines_(std::move(lines)), fails_(fails) {}
    bool readLine(std::string& line) override {
        check(!finished_, "a line was read after the transfer was finished");
        if (at_ == lines_.size()) {
            if (fails_) failure_ = qx::Error("connection lost: stand-in");
            return false;
        }
        line = lines_[at_++];
        return true;
    }
    const Failure& failure() const override { return failure_; }
    void finish() override { finished_ = true; }

private:
    std::vector<std::string> lines_;
    size_t at_ = 0;
    bool fails_;
    bool finished_ = false;
    Failure failure_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const auto layout = static_cast<Layout>(choice & 3);
    const bool fails = (choice & 4) != 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    // Lines as the transfer hands them: split at "\n", a last one without its "\n" included.
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < body.size()) {
        const size_t end = body.find('\n', from);
        lines.push_back(body.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }

    const auto rows = makeChRows(std::make_unique<StandInLines>(lines, fails), layout);
    const Failure opened = rows->open();
    if (opened) {
        rows->close();
        return 0;
    }
    const size_t head = lines.empty() ? 0 : layout == Layout::NamesAndTypes ? 2 : layout == Layout::Names ? 1 : 0;
    std::vector<Value> row;
    size_t count = 0;
    while (rows->next(row)) {
        check(count + head < lines.size(), "more rows than data lines");
        if (layout == Layout::Text) {
            check(row.size() == 1, "a text row holds one value");
            check(row[0].text == lines[head + count], "a text row is its line, in order");
        } else {
            check(row.size() == rows->columns().size(), "a row holds one value per column");
        }
        ++count;
    }
    const Failure ended = rows->error();
    const size_t dataLines = lines.size() - std::min(lines.size(), head);
    if (fails) {
        check(ended && ended->message() == "connection lost: stand-in", "a transfer failure is reported");
    } else if (ended) {
        // The failure is the lines after the last row, and the first of them looks like one.
        check(count < dataLines, "a server failure leaves lines that are not rows");
        check(isServerError(lines[head + count]), "the reported failure starts with the server's words");
    } else {
        check(count == dataLines, "without a failure every data line is a row");
    }
    rows->close();
    return 0;
}
