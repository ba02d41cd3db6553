/*
 * Walks the record lists of an imported archive and repairs values in place, passing them through
 * one Tally that both mends and counts. The Tally's phrases() then becomes the summary that mend()
 * returns. Names are cleaned before the optional gate is asked about the same record, so a refusal
 * is reported under the cleaned name. isSymbolName() is the test behind the icon check and can be
 * called on its own.
 */
#include "library/archive/ImportChecks.h"

#include "library/records/ColorText.h"
#include "library/archive/LibraryArchive.h"
#include "library/archive/LibraryImporter.h"
#include "library/LibraryRules.h"

namespace ImportChecks {

namespace {

// Exclusive upper bound: the last valid index is 9.
constexpr int kPaletteSize = 10;
// The summary names this many refused values and counts the rest.
constexpr int kNamedUnset = 5;

// Running counts of one mend() call. The overloads taking an optional leave an absent value absent
// and count nothing for it.
struct Tally {
    int names = 0;
    int ports = 0;
    int colours = 0;
    int icons = 0;
    // "“name” host", for the first few refused values; `refused` counts them all.
    QStringList unset;
    int refused = 0;

    void refuse(const QString& owner, const char* field) {
        // The list stops growing at five while the count goes on; phrases() reports the difference
        // as "and N more".
        if (unset.size() < kNamedUnset)
            unset << QStringLiteral("\u201C") + owner + QStringLiteral("\u201D ") + QLatin1String(field);
        ++refused;
    }

    void name(QString& text) {
        const QString cleaned = cleanedName(text);
        // A name is counted only when cleaning really changed it.
        if (cleaned == text) return;
        text = cleaned;
        ++names;
    }
    void name(std::optional<QString>& text) {
        if (text) name(*text);
    }
    // A palette index: 0 to 9, else `fallback`.
    void index(qint64& value, qint64 fallback, qint64 lowest = 0) {
        // With lowest -1, as connection icons use, -1 is a valid value in itself and is not
        // counted; 10 is out of range and becomes the fallback.
        if (value >= lowest && value < kPaletteSize) return;
        value = fallback;
        ++colours;
    }
    void index(std::optional<qint64>& value, qint64 fallback, qint64 lowest = 0) {
        if (value) index(*value, fallback, lowest);
    }
    // Colour text: empty, or what the colour reader takes.
    void hex(QString& text) {
        // Empty text is accepted as it is, so clearing a bad colour leaves a value that passes
        // this same check.
        if (text.isEmpty() || colorFromHex(text)) return;
        text.clear();
        ++colours;
    }
    void hex(std::optional<QString>& text) {
        if (text) hex(*text);
    }
    void symbol(QString& text) {
        if (text.isEmpty() || isSymbolName(text)) return;
        text.clear();
        ++icons;
    }
    void symbol(std::optional<QString>& text) {
        if (text) symbol(*text);
    }
    template <typename P>
    void port(P& value, P fallback) {
        // The fallback need not be a valid port itself: connections pass 0 to learn that the value
        // was refused.
        if (value >= 1 && value <= 65535) return;
        value = fallback;
        ++ports;
    }

    // Kinds with a zero count give no phrase. One name and seven refusals yield "1 name cleaned"
    // and "7 refused values left unset (...)", with five named and "and 2 more" at the end.
    QStringList phrases() const {
        QStringList out;
        const auto add = [&out](int n, const char* one, const char* many) {
            if (n > 0) out << QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
        };
        add(names, "name cleaned", "names cleaned");
        add(ports, "port reset to the default", "ports reset to the default");
        add(colours, "colour reset", "colours reset");
        add(icons, "icon reset", "icons reset");
        if (refused > 0) {
            QString phrase =
                QString::number(refused) +
                QLatin1String(refused == 1 ? " refused value left unset (" : " refused values left unset (") +
                unset.join(QStringLiteral(", "));
            if (refused > unset.size()) phrase += QStringLiteral(" and %1 more").arg(refused - unset.size());
            out << phrase + QLatin1Char(')');
        }
        return out;
    }
};

}  // namespace

namespace {

// Unsets each field the editor refuses.
void unsetRefused(const LibraryImporter::ImportGate& gate, LibraryArchive::ConnectionDTO& r, Tally& t) {
    // A stored kind that is not recognised is judged by the rules for sftp.
    const ConnectionKind kind = fromStored<ConnectionKind>(r.kind).value_or(ConnectionKind::sftp);
    const QStringList refused = gate.refusedFields(kind, r.fields);
    // The members differ in type, hence the generic lambda; the gate names fields by the same keys
    // that forEachKey hands out.
    ConnectionFields::forEachKey(r.fields, [&](const char* key, auto& member) {
        if (!refused.contains(QLatin1String(key))) return;
        member.reset();
        t.refuse(r.name, key);
    });
}

}  // namespace

bool isSymbolName(const QString& name) {
    if (name.isEmpty() || name.size() > 100) return false;
    // True while the current word has no character yet. A dot then means an empty word, and true
    // at the end means a closing dot or none at all: "a.b" passes, while ".a", "a..b" and "a."
    // fail.
    bool wordStart = true;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '.') {
            if (wordStart) return false;
            wordStart = true;
            continue;
        }
        // Compares UTF-16 units with ASCII ranges, so accented letters are refused too.
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))) return false;
        wordStart = false;
    }
    return !wordStart;
}

QStringList mend(LibraryArchive& archive, const LibraryImporter::ImportGate* gate) {
    Tally t;
    for (auto& r : archive.credentials) {
        t.name(r.label);
        t.index(r.colorIndex, 0);
        if (gate && gate->refusesIdentity(r.identity)) {
            r.identity.clear();
            t.refuse(r.label, "identity");
        }
    }
    for (auto& r : archive.tunnels) {
        t.name(r.name);
        // The template takes its type from both arguments, so the fallback has to be a qint64 like
        // the port.
        t.port(r.port, qint64(22));
        t.index(r.colorIndex, 0);
        if (gate && gate->refusesTunnelHost(r.host)) {
            r.host.clear();
            t.refuse(r.name, "host");
        }
    }
    for (auto& r : archive.tags) {
        t.name(r.name);
        t.index(r.colorIndex, 0);
        t.hex(r.colorHex);
    }
    for (auto& r : archive.workspaces) {
        t.name(r.name);
        t.index(r.colorIndex, 0);
        t.hex(r.colorHex);
        t.symbol(r.iconSymbol);
    }
    for (auto& r : archive.connections) {
        t.name(r.name);
        t.name(r.detail);
        if (r.fields.port) {
            // Works on a local copy in which 0 marks a refused port: 70000 becomes 0 and the
            // optional is then cleared, so no 0 is left in the record.
            int port = *r.fields.port;
            t.port(port, 0);
            if (port == 0) r.fields.port.reset();
        }
        t.index(r.iconColorIndex, -1, -1);
        t.hex(r.iconColorHex);
        t.symbol(r.iconSymbol);
        // Comes last, so the gate judges the fields after the port was mended.
        if (gate) unsetRefused(*gate, r, t);
    }
    for (auto& r : archive.workspaceSecrets) t.name(r.name);
    if (archive.workspaceNotes)
        for (auto& r : *archive.workspaceNotes) t.name(r.title);
    return t.phrases();
}

}  // namespace ImportChecks
