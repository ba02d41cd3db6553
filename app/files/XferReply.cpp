/*
 * Turns the core's JSON answer to a transfer call into a typed reply, or into nothing when the
 * text has the wrong shape. Decoding is all or nothing: the helpers report a wrong type by
 * returning false, and decode then drops the whole reply, including the parts already read.
 * Missing optional keys are accepted and leave the defaults in place.
 */
#include "files/XferReply.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Returns false just for a value of the wrong type. A missing key and a null both return true and
// leave out as it was.
bool optionalText(const Json& object, const char* key, std::optional<QString>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

bool xferEntry(const Json& j, XferReply::Entry& e) {
    if (!j.is_object()) return false;
    const auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return false;
    e.name = QString::fromStdString(name->get<std::string>());
    // The name alone is required. The keys from here on may be missing and then keep their
    // defaults, but a null is refused as a wrong type.
    if (const auto it = j.find("isDir"); it != j.end()) {
        if (!it->is_boolean()) return false;
        e.isDir = it->get<bool>();
    }
    for (const auto& [key, target] : {std::pair<const char*, qint64*>{"size", &e.size}, {"modified", &e.modified}}) {
        const auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_number_integer()) return false;
        *target = it->get<qint64>();
    }
    if (const auto it = j.find("mode"); it != j.end()) {
        if (!it->is_number_integer()) return false;
        e.mode = qint32(it->get<qint64>());
    }
    return true;
}

}  // namespace

std::optional<XferReply> XferReply::decode(const CoreText& reply) {
    if (!reply.hasReply()) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends on the next line.
    const Json j = Json::parse(reply.bytes().begin(), reply.bytes().end(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) return std::nullopt;
    XferReply r;
    r.ok = ok->get<bool>();
    if (const auto it = j.find("handle"); it != j.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::nullopt;
        r.handle = it->get<qint64>();
    }
    if (!optionalText(j, "error", r.error) || !optionalText(j, "hint", r.hint) ||
        !optionalText(j, "errorKind", r.errorKind) || !optionalText(j, "remoteAddress", r.remoteAddress))
        return std::nullopt;
    if (const auto it = j.find("entries"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        // One bad entry refuses the whole reply, so a caller never gets a partly read list.
        for (const Json& item : *it) {
            Entry e;
            if (!xferEntry(item, e)) return std::nullopt;
            r.entries.append(e);
        }
    }
    if (const auto it = j.find("hostKey"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        std::optional<QString> subject, issuer, expires, sha256;
        if (!optionalText(*it, "subject", subject) || !optionalText(*it, "issuer", issuer) ||
            !optionalText(*it, "expires", expires) || !optionalText(*it, "sha256", sha256))
            return std::nullopt;
        // Missing texts become empty strings here, so callers test for empty rather than for
        // absence.
        r.hostKey = CertInfo{subject.value_or(QString()), issuer.value_or(QString()), expires.value_or(QString()),
                             sha256.value_or(QString())};
    }
    return r;
}
