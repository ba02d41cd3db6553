/*
 * Translates between LibraryArchive and the bytes of the export file. encoded() builds a JSON tree
 * through the archiveRecord overloads and hands it to ArchiveJsonWriter; decode() parses the bytes
 * and walks the tree with one ArchiveReader, whose `ok` flag is shared by its reads and judged
 * after the walk. The two halves mirror each other by member name: a member that one side always
 * writes is required by the other, and one written through putIf is read through optional.
 * Changing a name or its optional state on one side therefore needs the same change on the other.
 */
#include "library/archive/LibraryArchive.h"

#include "common/BoundedJson.h"
#include "common/text/IsoDate.h"
#include "common/text/UuidText.h"
#include "library/archive/ArchiveJsonWriter.h"

#include <cmath>
#include <limits>

// The export file's bytes to records and back; pure values, no store, so the reader can be
// fuzzed on its own.
namespace {

using Json = nlohmann::ordered_json;
using Archive = LibraryArchive;

// --- Writing ---------------------------------------------------------------------------------

Json archiveText(const QString& text) { return Json(ArchiveJsonWriter::utf8(text)); }
Json archiveId(const QUuid& id) { return archiveText(uuidText(id)); }
// date() refuses fractional seconds, so the form written here must be the one in whole seconds.
Json archiveDate(const QDateTime& at) { return archiveText(IsoDate::formatSeconds(at)); }
// Base64 is plain ASCII and needs no mending. toBase64 uses the standard alphabet with "=" padding
// by default, which is what bytes() insists on.
Json archiveBytes(const QByteArray& bytes) { return Json(bytes.toBase64().toStdString()); }

Json archiveIds(const QList<QUuid>& ids) {
    // Made an array explicitly: a default Json is null, and an empty id list would then be written
    // as null instead of [].
    Json out = Json::array();
    for (const QUuid& id : ids) out.push_back(archiveId(id));
    return out;
}

// An absent value adds no key at all, which keeps null out of the file. `as` is a plain function
// pointer, so each type needs a converter of exactly this shape.
template <typename T>
void putIf(Json& object, const char* key, const std::optional<T>& value, Json (*as)(const T&)) {
    if (value) object[key] = as(*value);
}

// The cast picks the JSON library's own signed integer type, which qint64 may differ from by name
// though not by size.
Json archiveInteger(const qint64& n) { return Json(std::int64_t(n)); }
Json archiveIdList(const QList<QUuid>& ids) { return archiveIds(ids); }

Json archiveRecord(const Archive::TagDTO& t) {
    // The braces become an object because each element is a pair that starts with a string; an
    // element of another shape would turn the whole list into an array.
    return Json{{"id", archiveId(t.id)},
                {"name", archiveText(t.name)},
                {"colorIndex", std::int64_t(t.colorIndex)},
                {"colorHex", archiveText(t.colorHex)}};
}

Json archiveRecord(const Archive::CredentialDTO& c) {
    Json o{{"id", archiveId(c.id)},
           {"label", archiveText(c.label)},
           {"type", archiveText(c.type)},
           {"identity", archiveText(c.identity)}};
    // These three may be missing in a file, so they are added only when set; credential() reads a
    // missing one back as absent.
    putIf<QString>(o, "notes", c.notes, archiveText);
    putIf<qint64>(o, "colorIndex", c.colorIndex, archiveInteger);
    putIf<QList<QUuid>>(o, "workspaceIDs", c.workspaceIDs, archiveIdList);
    return o;
}

Json archiveRecord(const Archive::TunnelDTO& t) {
    return Json{{"id", archiveId(t.id)},
                {"name", archiveText(t.name)},
                {"host", archiveText(t.host)},
                {"port", std::int64_t(t.port)},
                {"username", archiveText(t.username)},
                {"auth", archiveText(t.auth)},
                {"colorIndex", std::int64_t(t.colorIndex)}};
}

// The tag list is written even when empty, because workspace() requires the member; only the image
// may be left out.
Json archiveRecord(const Archive::WorkspaceDTO& w) {
    Json o{{"id", archiveId(w.id)},
           {"name", archiveText(w.name)},
           {"isDefault", w.isDefault},
           {"colorIndex", std::int64_t(w.colorIndex)},
           {"colorHex", archiveText(w.colorHex)},
           {"iconSymbol", archiveText(w.iconSymbol)},
           {"tagIDs", archiveIds(w.tagIDs)}};
    putIf<QByteArray>(o, "iconImageData", w.iconImageData, archiveBytes);
    return o;
}

// The settings' own JSON, with every text made valid UTF-8 on the way.
Json archiveFields(const ConnectionFields& fields) {
    Json out = Json::object();
    const Json raw = fields.toJson();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        // Mends the strings directly inside the object; numbers, booleans and nested values are
        // copied as they stand.
        if (it->is_string())
            out[it.key()] = archiveText(QString::fromStdString(it->get<std::string>()));
        else
            out[it.key()] = *it;
    }
    return out;
}

// The settings stay nested under "fields" instead of being mixed with the record's own members, so
// their keys cannot collide with "name" or "kind".
Json archiveRecord(const Archive::ConnectionDTO& c) {
    Json o{{"id", archiveId(c.id)},         {"name", archiveText(c.name)}, {"detail", archiveText(c.detail)},
           {"kind", archiveText(c.kind)},   {"isFavorite", c.isFavorite},  {"fields", archiveFields(c.fields)},
           {"tagIDs", archiveIds(c.tagIDs)}};
    putIf<QUuid>(o, "workspaceID", c.workspaceID, archiveId);
    putIf<QUuid>(o, "credentialID", c.credentialID, archiveId);
    putIf<QUuid>(o, "tunnelID", c.tunnelID, archiveId);
    putIf<QString>(o, "iconSymbol", c.iconSymbol, archiveText);
    putIf<qint64>(o, "iconColorIndex", c.iconColorIndex, archiveInteger);
    putIf<QString>(o, "iconColorHex", c.iconColorHex, archiveText);
    putIf<QByteArray>(o, "iconImageData", c.iconImageData, archiveBytes);
    putIf<QString>(o, "accessMode", c.accessMode, archiveText);
    return o;
}

Json archiveRecord(const Archive::WorkspaceSecretDTO& s) {
    Json o{{"id", archiveId(s.id)}, {"name", archiveText(s.name)}, {"service", archiveText(s.service)}};
    putIf<QString>(o, "envVar", s.envVar, archiveText);
    putIf<QUuid>(o, "workspaceID", s.workspaceID, archiveId);
    return o;
}

Json archiveRecord(const Archive::WorkspaceNoteDTO& n) {
    Json o{{"id", archiveId(n.id)},
           {"title", archiveText(n.title)},
           {"body", archiveText(n.body)},
           {"createdAt", archiveDate(n.createdAt)},
           {"modifiedAt", archiveDate(n.modifiedAt)}};
    putIf<QUuid>(o, "workspaceID", n.workspaceID, archiveId);
    return o;
}

// Overload resolution picks the archiveRecord for T, so a new record type needs an overload of its
// own. An empty list gives [], which the reader accepts.
template <typename T>
Json archiveRecords(const QList<T>& records) {
    Json out = Json::array();
    for (const T& r : records) out.push_back(archiveRecord(r));
    return out;
}

// --- Reading ---------------------------------------------------------------------------------

// Reads members of known records; the first failure makes every later read a no-op, and the
// caller asks `ok` once at the end. Only known depths are walked, whatever an unknown member
// holds.
class ArchiveReader {
public:
    // Starts true and is only ever set to false. Once it is false, the values returned are mere
    // defaults and must not be used.
    bool ok = true;

    // A missing member and an explicit null are the same here. The pointer leads into the caller's
    // document, which has to outlive its use.
    const Json* member(const Json& object, const char* key) {
        if (!ok) return nullptr;
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Differs from member() in one point: a missing or null member fails the whole read. The null
    // it returns can go straight into the typed readers, which take it as a failure too.
    const Json* required(const Json& object, const char* key) {
        const Json* value = member(object, key);
        if (!value) ok = false;
        return value;
    }

    QString text(const Json* value) {
        if (!value || !value->is_string()) return fail<QString>();
        return QString::fromStdString(value->get_ref<const std::string&>());
    }
    // Takes a whole number in any of the three forms the JSON library keeps numbers in, as long as
    // it fits a qint64.
    qint64 integer(const Json* value) {
        if (!value) return fail<qint64>();
        // is_number_integer() is true for unsigned values as well, hence the second test. The
        // parser stores 22 as unsigned and -1 as signed, so a usual port goes on to the next
        // branch.
        if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
        if (value->is_number_unsigned()) {
            const std::uint64_t n = value->get<std::uint64_t>();
            // 9223372036854775807 still fits; one more would wrap to a negative number and is
            // refused.
            if (n <= std::uint64_t(std::numeric_limits<qint64>::max())) return qint64(n);
            return fail<qint64>();
        }
        if (value->is_number_float()) {
            // A whole number written with a fraction part or an exponent; never a fraction.
            const double d = value->get<double>();
            // 22.0 and 2.2e1 both give 22, while 22.5 fails. The upper bound is exclusive because
            // 2^63 is exact as a double but one too large for a qint64. The range is tested before
            // the cast, since converting a double out of range is undefined.
            if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return qint64(d);
        }
        return fail<qint64>();
    }
    bool boolean(const Json* value) {
        if (!value || !value->is_boolean()) return fail<bool>();
        return value->get<bool>();
    }
    QUuid uuid(const Json* value) {
        const QString t = text(value);
        // text() returns an empty string both for a failure and for an empty member, so the flag
        // has to be asked before the text is parsed.
        if (!ok) return {};
        const std::optional<QUuid> id = uuidFromText(t);
        if (!id) return fail<QUuid>();
        return *id;
    }
    QDateTime date(const Json* value) {
        const QString t = text(value);
        if (!ok) return {};
        // A time with fractional seconds makes the file unreadable instead of being rounded.
        const std::optional<QDateTime> at = IsoDate::parse(t, IsoDate::Fraction::refused);
        if (!at) return fail<QDateTime>();
        return *at;
    }
    // Standard alphabet, "=" padding required, nothing else.
    QByteArray bytes(const Json* value) {
        if (!value || !value->is_string()) return fail<QByteArray>();
        const std::string& s = value->get_ref<const std::string&>();
        // Padded Base64 comes in groups of four characters. An empty string passes and gives empty
        // bytes, which differs from an absent member.
        if (s.size() % 4 != 0) return fail<QByteArray>();
        std::size_t padding = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '=') {
                ++padding;
                continue;
            }
            const bool alphabet =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
            // Once a "=" was seen, only more of them may follow: "QQ==" passes and "QQ=A" fails at
            // the A.
            if (!alphabet || padding > 0) return fail<QByteArray>();
        }
        // A group can lack at most two characters, so "Q===" is refused although its length is
        // right.
        if (padding > 2) return fail<QByteArray>();
        // By default Qt skips characters it cannot decode; with this option it reports an error,
        // and the result then tests as false.
        auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return fail<QByteArray>();
        return *decoded;
    }
    QList<QUuid> uuids(const Json* value) {
        QList<QUuid> out;
        if (!value || !value->is_array()) return fail<QList<QUuid>>();
        for (const Json& element : *value) {
            out.append(uuid(&element));
            // One bad id drops the whole list, and the rest is not looked at.
            if (!ok) return {};
        }
        return out;
    }
    template <typename T, typename R>
    std::optional<T> optional(const Json& object, const char* key, R (ArchiveReader::*read)(const Json*)) {
        // Only absence is forgiven: a member that is present but of the wrong type still fails the
        // file through its reader. T is named at the call because it appears in no parameter.
        const Json* value = member(object, key);
        if (!value) return std::nullopt;
        return T((this->*read)(value));
    }
    ConnectionFields fields(const Json* value) {
        if (!value || !value->is_object()) return fail<ConnectionFields>();
        // ConnectionFields decides itself what it accepts; when it gives nothing, the whole file
        // is refused, not just this connection.
        const std::optional<ConnectionFields> fields = ConnectionFields::fromJson(*value);
        if (!fields) return fail<ConnectionFields>();
        return *fields;
    }
    template <typename T>
    QList<T> records(const Json* value, T (ArchiveReader::*read)(const Json&)) {
        // Reads an array with the given member function and stops at the first bad record. An
        // empty array is valid and gives an empty list.
        QList<T> out;
        if (!value || !value->is_array()) return fail<QList<T>>();
        for (const Json& element : *value) {
            if (!element.is_object()) return fail<QList<T>>();
            out.append((this->*read)(element));
            if (!ok) return {};
        }
        return out;
    }

    Archive::TagDTO tag(const Json& o) {
        // The values are matched by position, so their order must follow the members of TagDTO.
        // Braces evaluate from left to right, so the members are also read in that order.
        return {uuid(required(o, "id")), text(required(o, "name")), integer(required(o, "colorIndex")),
                text(required(o, "colorHex"))};
    }
    Archive::CredentialDTO credential(const Json& o) {
        Archive::CredentialDTO c;
        c.id = uuid(required(o, "id"));
        c.label = text(required(o, "label"));
        c.type = text(required(o, "type"));
        c.identity = text(required(o, "identity"));
        // Absent notes, colour and workspaces stay absent instead of turning into "", 0 or an
        // empty list, so the record tells both cases apart.
        c.notes = optional<QString>(o, "notes", &ArchiveReader::text);
        c.colorIndex = optional<qint64>(o, "colorIndex", &ArchiveReader::integer);
        c.workspaceIDs = optional<QList<QUuid>>(o, "workspaceIDs", &ArchiveReader::uuids);
        return c;
    }
    Archive::TunnelDTO tunnel(const Json& o) {
        Archive::TunnelDTO t;
        t.id = uuid(required(o, "id"));
        t.name = text(required(o, "name"));
        t.host = text(required(o, "host"));
        // Accepts whatever number fits; the range 1 to 65535 is applied by ImportChecks::mend, not
        // here.
        t.port = integer(required(o, "port"));
        t.username = text(required(o, "username"));
        t.auth = text(required(o, "auth"));
        t.colorIndex = integer(required(o, "colorIndex"));
        return t;
    }
    Archive::WorkspaceDTO workspace(const Json& o) {
        Archive::WorkspaceDTO w;
        w.id = uuid(required(o, "id"));
        w.name = text(required(o, "name"));
        w.isDefault = boolean(required(o, "isDefault"));
        w.colorIndex = integer(required(o, "colorIndex"));
        w.colorHex = text(required(o, "colorHex"));
        w.iconSymbol = text(required(o, "iconSymbol"));
        // Required, so a workspace without tags must carry an empty array.
        w.tagIDs = uuids(required(o, "tagIDs"));
        w.iconImageData = optional<QByteArray>(o, "iconImageData", &ArchiveReader::bytes);
        return w;
    }
    Archive::ConnectionDTO connection(const Json& o) {
        Archive::ConnectionDTO c;
        c.id = uuid(required(o, "id"));
        c.name = text(required(o, "name"));
        c.detail = text(required(o, "detail"));
        // Kept as plain text without checking it against the known kinds.
        c.kind = text(required(o, "kind"));
        c.isFavorite = boolean(required(o, "isFavorite"));
        c.fields = fields(required(o, "fields"));
        // The three links are read as bare ids; whether a record with such an id exists is not
        // looked at here.
        c.workspaceID = optional<QUuid>(o, "workspaceID", &ArchiveReader::uuid);
        c.credentialID = optional<QUuid>(o, "credentialID", &ArchiveReader::uuid);
        c.tunnelID = optional<QUuid>(o, "tunnelID", &ArchiveReader::uuid);
        c.tagIDs = uuids(required(o, "tagIDs"));
        c.iconSymbol = optional<QString>(o, "iconSymbol", &ArchiveReader::text);
        c.iconColorIndex = optional<qint64>(o, "iconColorIndex", &ArchiveReader::integer);
        c.iconColorHex = optional<QString>(o, "iconColorHex", &ArchiveReader::text);
        c.iconImageData = optional<QByteArray>(o, "iconImageData", &ArchiveReader::bytes);
        c.accessMode = optional<QString>(o, "accessMode", &ArchiveReader::text);
        return c;
    }
    Archive::WorkspaceSecretDTO secret(const Json& o) {
        Archive::WorkspaceSecretDTO s;
        s.id = uuid(required(o, "id"));
        s.name = text(required(o, "name"));
        s.service = text(required(o, "service"));
        s.envVar = optional<QString>(o, "envVar", &ArchiveReader::text);
        s.workspaceID = optional<QUuid>(o, "workspaceID", &ArchiveReader::uuid);
        return s;
    }
    Archive::WorkspaceNoteDTO note(const Json& o) {
        Archive::WorkspaceNoteDTO n;
        n.id = uuid(required(o, "id"));
        n.title = text(required(o, "title"));
        n.body = text(required(o, "body"));
        // Both dates are required, so a note without one of them makes the file unreadable.
        n.createdAt = date(required(o, "createdAt"));
        n.modifiedAt = date(required(o, "modifiedAt"));
        n.workspaceID = optional<QUuid>(o, "workspaceID", &ArchiveReader::uuid);
        return n;
    }

private:
    // Marks the read as failed and returns a default value in one expression, so a reader can
    // leave with a single return.
    template <typename T>
    T fail() {
        ok = false;
        return T();
    }
};

}  // namespace

std::variant<QByteArray, LibraryArchive::Failure> LibraryArchive::encoded(const LibraryArchive& a) {
    // The order of these assignments does not show in the file, as the writer sorts the keys of
    // each object.
    Json document = Json::object();
    document["version"] = std::int64_t(a.version);
    document["exportedAt"] = archiveDate(a.exportedAt);
    document["exportedBy"] = archiveText(a.exportedBy);
    document["credentials"] = archiveRecords(a.credentials);
    document["tunnels"] = archiveRecords(a.tunnels);
    document["tags"] = archiveRecords(a.tags);
    document["workspaces"] = archiveRecords(a.workspaces);
    document["connections"] = archiveRecords(a.connections);
    document["workspaceSecrets"] = archiveRecords(a.workspaceSecrets);
    // Left out when the archive has no notes list; a present but empty one is written as [].
    if (a.workspaceNotes) document["workspaceNotes"] = archiveRecords(*a.workspaceNotes);
    return ArchiveJsonWriter::write(document);
}

std::variant<LibraryArchive, LibraryImporter::ImportError> LibraryArchive::decode(const QByteArray& bytes) {
    using LibraryImporter::ImportError;
    // A repeated key would make two readings of one record possible: the file is refused.
    const Json document = BoundedJson::parse<Json>(bytes, BoundedJson::Keys::refuseRepeated);
    // Covers input that did not parse as well as valid JSON of another kind, such as an array at
    // the top. The reader below looks members up by key and needs an object.
    if (document.is_discarded() || !document.is_object()) return ImportError::unreadable();
    ArchiveReader read;
    LibraryArchive archive;
    // The version is only read here and judged after the walk, so later lines run whatever its
    // value is. After a failure the remaining reads fall through without harm, which is why no
    // line checks the flag.
    archive.version = read.integer(read.required(document, "version"));
    archive.exportedAt = read.date(read.required(document, "exportedAt"));
    archive.exportedBy = read.text(read.required(document, "exportedBy"));
    archive.credentials = read.records(read.required(document, "credentials"), &ArchiveReader::credential);
    archive.tunnels = read.records(read.required(document, "tunnels"), &ArchiveReader::tunnel);
    archive.tags = read.records(read.required(document, "tags"), &ArchiveReader::tag);
    archive.workspaces = read.records(read.required(document, "workspaces"), &ArchiveReader::workspace);
    archive.connections = read.records(read.required(document, "connections"), &ArchiveReader::connection);
    archive.workspaceSecrets = read.records(read.required(document, "workspaceSecrets"), &ArchiveReader::secret);
    // Uses member() because the notes may be missing; the list then stays absent. When present it
    // must read completely like the others.
    if (const Json* notes = read.member(document, "workspaceNotes"))
        archive.workspaceNotes = read.records(notes, &ArchiveReader::note);
    // The order of these two tests matters: a version 3 file without "tags" is unreadable, while a
    // complete one gives tooNew(3). The partly filled archive is dropped in both cases.
    if (!read.ok) return ImportError::unreadable();
    if (archive.version >= 2) return ImportError::tooNew(archive.version);
    return archive;
}
