#include "database/session/StreamedQuery.h"

#include "connect/CoreText.h"
#include "database/session/QueryReplyReader.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Row = SQLQueryResult::Row;

// The core's pieces of rows, handed from the thread that reads them to the one that decodes
// them. The reader never waits; the decoder is woken only when it waits for a piece.
class PieceQueue {
public:
    static void sink(void* context, const char* rows, size_t length) {
        static_cast<PieceQueue*>(context)->push(rows, length);
    }

    // The reader has returned: no piece comes after the ones queued.
    void end() {
        std::lock_guard lock(mu_);
        ended_ = true;
        if (waiting_) ready_.notify_one();
    }

    // Decodes every piece as it comes, until the reader has ended and the queue is empty, or a
    // piece is not rows (false; the pieces after it are dropped).
    bool decodeUntilEnd() {
        try {
            for (;;) {
                std::string piece;
                {
                    std::unique_lock lock(mu_);
                    if (failed_) return false;
                    if (queue_.empty()) {
                        if (ended_) return true;
                        waiting_ = true;
                        ready_.wait(lock, [&] { return !queue_.empty() || ended_; });
                        waiting_ = false;
                        if (queue_.empty()) return true;
                    }
                    piece = std::move(queue_.front());
                    queue_.pop_front();
                }
                if (!queryreply::appendRows(piece.data(), piece.size(), rows_)) {
                    fail();
                    return false;
                }
                giveBack(std::move(piece));
            }
        } catch (...) {
            fail();
            return false;
        }
    }

    // On the reading thread when no second thread was to be had: each piece is decoded as it
    // arrives.
    void decodeAsTheyCome() { inline_ = true; }

    bool failed() const {
        std::lock_guard lock(mu_);
        return failed_;
    }

    std::vector<Row> take() { return std::move(rows_); }

private:
    // Never throws: the core calls it through its C interface.
    void push(const char* rows, size_t length) {
        try {
            if (inline_) {
                if (!failed_ && !queryreply::appendRows(rows, length, rows_)) failed_ = true;
                return;
            }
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
            std::lock_guard lock(mu_);
            if (failed_) return;
            queue_.push_back(std::move(piece));
            if (waiting_) ready_.notify_one();
        } catch (...) {
            fail();
        }
    }

    void fail() {
        std::lock_guard lock(mu_);
        failed_ = true;
        queue_.clear();
    }

    // A decoded piece's buffer, kept for the next piece; a few are enough to keep both threads
    // busy. The piece after a huge row is as large as the row: that buffer is let go.
    void giveBack(std::string piece) {
        if (piece.capacity() > kSpareBytes) return;
        std::lock_guard lock(mu_);
        if (spare_.size() < kSpares) spare_.push_back(std::move(piece));
    }

    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    static constexpr std::size_t kSpares = 4;
    static constexpr std::size_t kSpareBytes = 1024 * 1024;
    std::vector<std::string> spare_;
    bool ended_ = false;
    bool waiting_ = false;
    bool failed_ = false;
    bool inline_ = false;
    std::vector<Row> rows_;  // the decoding thread's
};

}  // namespace

std::optional<SQLQueryResult> runStreamedQuery(const SqlCoreApi& core, qint64 handle, const QByteArray& statement,
                                               int mode, int stopAtLimit) {
    if (!core.queryStreamed) {
        const CoreText reply = CoreText::call(core.query, handle, statement, mode, stopAtLimit);
        return reply.hasReply() ? SQLQueryResult::decode(reply.bytes()) : std::nullopt;
    }
    // The core reads on a thread of its own while this one decodes: the cells are made on the
    // thread that returns them. Made on a second thread, they were freed into that thread's
    // allocator arena, which gave the pages back and faulted them in again for every reply.
    PieceQueue queue;
    CoreText reply;
    const auto read = [&] {
        reply = CoreText::call(core.queryStreamed, handle, statement, mode, stopAtLimit, &PieceQueue::sink,
                               static_cast<void*>(&queue));
    };
    std::thread reader;
    try {
        reader = std::thread([&] {
            // Named, so a look at the process's threads tells them apart.
            pthread_setname_np(pthread_self(), "sql-rows");
            try {
                read();
            } catch (...) {
                // No copy of the reply to be had: it reads as no reply.
            }
            queue.end();
        });
    } catch (const std::system_error&) {
        queue.decodeAsTheyCome();
    }
    bool piecesRead = true;
    if (reader.joinable()) {
        piecesRead = queue.decodeUntilEnd();
        reader.join();
    } else {
        read();
        piecesRead = !queue.failed();
    }
    auto decoded = reply.hasReply() ? SQLQueryResult::decode(reply.bytes()) : std::nullopt;
    if (!decoded || !piecesRead) return std::nullopt;
    std::vector<Row> rows = queue.take();
    if (!rows.empty()) {
        if (decoded->rows)
            rows.insert(rows.end(), std::make_move_iterator(decoded->rows->begin()),
                        std::make_move_iterator(decoded->rows->end()));
        decoded->rows = std::move(rows);
    }
    return decoded;
}
