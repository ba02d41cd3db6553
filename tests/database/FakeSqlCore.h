#pragma once

#include "database/session/SqlCoreApi.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orveltest {

// A stand-in connection core behind the session's function table: each call is recorded as one
// line ("query|<sql>|<mode>|<stop>", "catalog|<sql>", "tagged|<tag>|<sql>", "value|<sql>",
// "batch|<json>", "cancel|<h>", "cancelCatalog|<tag>", "close|<h>",
// "connect|<engine>|<host>|<user>|<password>|<db>|<port>|<tls>|<entra>") and answered by the
// responder: a text, or none for a null reply.
class FakeSqlCore {
public:
    using Responder = std::function<std::optional<std::string>(const std::string& call)>;

    static FakeSqlCore& instance() {
        static FakeSqlCore core;
        return core;
    }

    void reset(Responder responder) {
        std::lock_guard lock(mu_);
        responder_ = std::move(responder);
        calls_.clear();
        gateOpen_ = true;
    }
    // Calls whose line contains `text` wait until open() while the gate is shut.
    void shut(const std::string& text) {
        std::lock_guard lock(mu_);
        gateOpen_ = false;
        gated_ = text;
    }
    void open() {
        {
            std::lock_guard lock(mu_);
            gateOpen_ = true;
        }
        gateCv_.notify_all();
    }
    // The next streamed query hands these pieces to its sink before its reply, as they are.
    void streamPieces(std::vector<std::string> pieces) {
        std::lock_guard lock(mu_);
        pieces_ = std::move(pieces);
    }
    QList<QString> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

    static const SqlCoreApi& api() {
        static const SqlCoreApi table{connect, query, catalog,       value,         batch,
                                      cancel,  close, taggedCatalog, cancelCatalog, queryStreamed};
        return table;
    }

private:
    char* answer(const std::string& call) {
        Responder responder;
        {
            std::unique_lock lock(mu_);
            calls_.append(QString::fromStdString(call));
            gateCv_.wait(lock, [&] { return gateOpen_ || call.find(gated_) == std::string::npos; });
            responder = responder_;
        }
        const auto reply = responder ? responder(call) : std::nullopt;
        return reply ? strdup(reply->c_str()) : nullptr;
    }
    static std::string s(const char* text) { return text ? text : "<null>"; }

    static char* connect(const char* engine, const char* host, const char* user, const char* password,
                         const char* database, int port, const char* tls, const char* entra) {
        return instance().answer("connect|" + s(engine) + "|" + s(host) + "|" + s(user) + "|" + s(password) + "|" +
                                 s(database) + "|" + std::to_string(port) + "|" + s(tls) + "|" + s(entra));
    }
    static char* query(int64_t, const char* sql, int mode, int stop) {
        return instance().answer("query|" + s(sql) + "|" + std::to_string(mode) + "|" + std::to_string(stop));
    }
    // The streamed query records the same line as query. Unless pieces were set, a reply with two
    // or more rows hands every row but the last to the sink, two rows a piece, as the core does.
    static char* queryStreamed(int64_t h, const char* sql, int mode, int stop, void (*sink)(void*, const char*, size_t),
                               void* context) {
        std::vector<std::string> pieces;
        {
            std::lock_guard lock(instance().mu_);
            pieces = std::exchange(instance().pieces_, {});
        }
        char* reply = query(h, sql, mode, stop);
        if (!pieces.empty() || !reply) {
            for (const auto& p : pieces) sink(context, p.data(), p.size());
            return reply;
        }
        auto json = nlohmann::ordered_json::parse(reply, nullptr, false);
        if (!json.is_object() || !json.contains("rows") || !json["rows"].is_array() || json["rows"].size() < 2)
            return reply;
        auto& rows = json["rows"];
        std::string piece;
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            if (!piece.empty()) piece += ',';
            piece += rows[i].dump();
            if (i % 2 == 1) sink(context, piece.data(), piece.size()), piece.clear();
        }
        if (!piece.empty()) sink(context, piece.data(), piece.size());
        rows.erase(rows.begin(), rows.end() - 1);
        std::free(reply);
        return strdup(json.dump().c_str());
    }
    static char* catalog(int64_t, const char* sql) { return instance().answer("catalog|" + s(sql)); }
    static char* value(int64_t, const char* sql) { return instance().answer("value|" + s(sql)); }
    static char* batch(int64_t, const char* json) { return instance().answer("batch|" + s(json)); }
    static void cancel(int64_t h) { std::free(instance().answer("cancel|" + std::to_string(h))); }
    static void close(int64_t h) { std::free(instance().answer("close|" + std::to_string(h))); }
    static char* taggedCatalog(int64_t, const char* sql, int64_t tag) {
        return instance().answer("tagged|" + std::to_string(tag) + "|" + s(sql));
    }
    static void cancelCatalog(int64_t, int64_t tag) {
        std::free(instance().answer("cancelCatalog|" + std::to_string(tag)));
    }

    std::mutex mu_;
    std::condition_variable gateCv_;
    Responder responder_;
    QList<QString> calls_;
    bool gateOpen_ = true;
    std::string gated_;
    std::vector<std::string> pieces_;
};

}  // namespace orveltest
