#include "scm/GitEngine.h"

#include "connect/CoreText.h"
#include "qx.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<QString> gitText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// One character of a status column; none for anything else.
std::optional<QChar> statusLetter(const nlohmann::json& object, const char* key) {
    const auto text = gitText(object, key);
    if (!text || text->size() != 1) return std::nullopt;
    return text->at(0);
}

}  // namespace

GitEngine::Status GitEngine::statusFromReply(const QByteArray& reply, bool hasReply) {
    const Status failed;
    if (!hasReply) return failed;
    const nlohmann::json j = nlohmann::json::parse(reply.begin(), reply.end(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return failed;
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean() || !ok->get<bool>()) return failed;
    Status status;
    const auto branchIt = j.find("branch");
    if (branchIt != j.end() && !branchIt->is_null() && !branchIt->is_string()) return failed;
    const QString branch = gitText(j, "branch").value_or(QString());
    status.branch = branch.isEmpty() ? QStringLiteral("\u2014") : branch;
    const auto files = j.find("files");
    if (files != j.end() && !files->is_null()) {
        if (!files->is_array()) return failed;
        for (const auto& file : *files) {
            if (!file.is_object()) return failed;
            const auto index = statusLetter(file, "index");
            const auto work = statusLetter(file, "work");
            const auto path = gitText(file, "path");
            if (!index || !work || !path) return failed;
            status.entries.append({*index, *work, *path});
        }
    }
    status.worked = true;
    return status;
}

GitEngine::Status GitEngine::status() const {
    // The core reads a C text: a NUL would cut the path short and name another folder.
    if (m_path.contains(QChar(0))) return Status();
    const CoreText reply = CoreText::call(QXGitStatus, m_path.toUtf8());
    return statusFromReply(reply.bytes(), reply.hasReply());
}
