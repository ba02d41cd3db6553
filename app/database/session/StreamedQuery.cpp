#include "database/session/StreamedQuery.h"

#include "connect/CoreText.h"
#include "database/session/QueryReplyReader.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Row = SQLQueryResult::Row;

// Takes the core's pieces of rows on the core's thread and decodes them on its own, started
// with the first piece (a small reply has none and starts no thread).
class RowDecoder {
public:
    RowDecoder() = default;
    ~RowDecoder() { finish(); }
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    static void sink(void* context, const char* rows, size_t length) {
        static_cast<RowDecoder*>(context)->push(rows, length);
    }

    // Waits until every piece is decoded; false when one was not rows.
    bool finish() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
        return !failed_;
    }

    std::vector<Row> take() { return std::move(rows_); }

private:
    // Never throws: the core calls it through its C interface.
    void push(const char* rows, size_t length) {
        try {
            // Into a buffer the decoder is done with: a fresh one would be faulted in page by
            // page for every piece.
            std::string piece;
            {
                std::lock_guard lock(mu_);
                if (failed_) return;
                if (!spare_.empty()) {
                    piece = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            piece.assign(rows, length);
            {
                std::lock_guard lock(mu_);
                if (failed_) return;
                queue_.push_back(std::move(piece));
            }
            if (!thread_.joinable() && !inline_) {
                try {
                    thread_ = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    // No thread to be had: the pieces are decoded here instead.
                    inline_ = true;
                }
            }
            if (inline_)
                drain();
            else
                ready_.notify_one();
        } catch (...) {
            std::lock_guard lock(mu_);
            failed_ = true;
        }
    }

    void run() {
        // Named, so a look at the process's threads tells them apart.
        pthread_setname_np(pthread_self(), "sql-rows");
        try {
            for (;;) {
                std::string piece;
                {
                    std::unique_lock lock(mu_);
                    ready_.wait(lock, [&] { return !queue_.empty() || done_ || failed_; });
                    if (queue_.empty() || failed_) return;
                    piece = std::move(queue_.front());
                    queue_.pop_front();
                }
                if (!decode(piece)) return;
                giveBack(std::move(piece));
            }
        } catch (...) {
            std::lock_guard lock(mu_);
            failed_ = true;
        }
    }

    void drain() {
        for (;;) {
            std::string piece;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty() || failed_) return;
                piece = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!decode(piece)) return;
            giveBack(std::move(piece));
        }
    }

    // A decoded piece's buffer, kept for the next piece; a few are enough to keep both threads
    // busy. The piece after a huge row is as large as the row: that buffer is let go.
    void giveBack(std::string piece) {
        if (piece.capacity() > kSpareBytes) return;
        std::lock_guard lock(mu_);
        if (spare_.size() < kSpares) spare_.push_back(std::move(piece));
    }

    bool decode(const std::string& piece) {
        if (queryreply::appendRows(piece.data(), piece.size(), rows_)) return true;
        std::lock_guard lock(mu_);
        failed_ = true;
        queue_.clear();
        return false;
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    static constexpr std::size_t kSpares = 4;
    static constexpr std::size_t kSpareBytes = 1024 * 1024;
    std::vector<std::string> spare_;
    bool done_ = false;
    bool failed_ = false;
    bool inline_ = false;
    std::vector<Row> rows_;  // the decoding thread's until it is joined
    std::thread thread_;
};

}  // namespace

std::optional<SQLQueryResult> runStreamedQuery(const SqlCoreApi& core, qint64 handle, const QByteArray& statement,
                                               int mode, int stopAtLimit) {
    if (!core.queryStreamed) {
        const CoreText reply = CoreText::call(core.query, handle, statement, mode, stopAtLimit);
        return reply.hasReply() ? SQLQueryResult::decode(reply.bytes()) : std::nullopt;
    }
    RowDecoder decoder;
    const CoreText reply = CoreText::call(core.queryStreamed, handle, statement, mode, stopAtLimit, &RowDecoder::sink,
                                          static_cast<void*>(&decoder));
    const bool piecesRead = decoder.finish();
    auto decoded = reply.hasReply() ? SQLQueryResult::decode(reply.bytes()) : std::nullopt;
    if (!decoded || !piecesRead) return std::nullopt;
    std::vector<Row> rows = decoder.take();
    if (!rows.empty()) {
        if (decoded->rows)
            rows.insert(rows.end(), std::make_move_iterator(decoded->rows->begin()),
                        std::make_move_iterator(decoded->rows->end()));
        decoded->rows = std::move(rows);
    }
    return decoded;
}
