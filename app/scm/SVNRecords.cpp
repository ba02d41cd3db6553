/*
 * Reads svn's XML output into the records for info, status and log. Info and log documents first
 * become a tree of SVNXMLNode, from which the records pick the children they need; status is read
 * straight from the stream with a depth counter and a stack of open entries. A document that is
 * malformed, nested too deep or has the wrong root gives none as a whole, while most missing
 * fields just leave an empty or default value. The records also derive the letters and labels that
 * describe them.
 */
#include "scm/SVNRecords.h"

#include <QHashFunctions>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace {

// svn's documents nest a few levels; a deeper one is not svn's, and a tree that deep would
// exhaust the stack when it is freed.
constexpr int kMaxSvnDepth = 256;

// Accepts a null node, so lookups can be chained through an element that may be absent. A missing
// element and an empty one both give an empty string.
QString svnChildText(const SVNXMLNode* node, const QString& name) {
    const SVNXMLNode* c = node ? node->child(name) : nullptr;
    return c ? c->trimmedText() : QString();
}

}  // namespace

SVNXMLNode::~SVNXMLNode() = default;

std::unique_ptr<SVNXMLNode> SVNXMLNode::parse(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    // Names stay as written, prefix included, and a prefix without a declaration is no error.
    reader.setNamespaceProcessing(false);
    std::unique_ptr<SVNXMLNode> root;
    // The elements still open, outermost first. The pointers do not own: each node belongs to its
    // parent's childNodes or to root.
    std::vector<SVNXMLNode*> stack;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Checked before the new element is added, so 256 open elements are accepted and one
            // more ends the parse.
            if (stack.size() >= size_t(kMaxSvnDepth)) return nullptr;
            auto node = std::make_unique<SVNXMLNode>();
            node->name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->attributes.insert(a.qualifiedName().toString(), a.value().toString());
            // Taken before the move below. Moving the unique_ptr leaves the node where it is, so
            // this pointer stays valid while childNodes grows.
            SVNXMLNode* raw = node.get();
            if (!stack.empty())
                stack.back()->childNodes.push_back(std::move(node));
            else if (!root)
                root = std::move(node);
            else
                return nullptr;
            stack.push_back(raw);
            break;
        }
        // The text of one element can arrive in several pieces, for instance around a child
        // element, and is therefore appended.
        case QXmlStreamReader::Characters:
            // CDATA blocks are not text here, as in svn's own documents there are none.
            if (!stack.empty() && !reader.isCDATA()) stack.back()->text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!stack.empty()) stack.pop_back();
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // No document type is read and no entity expanded but the predefined five.
            return nullptr;
        default:
            break;
        }
    }
    // An error also ends the loop, so what was built up to that point is discarded here. Empty
    // input ends this way too.
    if (reader.hasError()) return nullptr;
    return root;
}

// Looks at direct children and gives the first match. The pointer belongs to the tree and is valid
// as long as the tree is.
const SVNXMLNode* SVNXMLNode::child(const QString& childName) const {
    for (const auto& c : childNodes)
        if (c->name == childName) return c.get();
    return nullptr;
}

std::vector<const SVNXMLNode*> SVNXMLNode::children(const QString& childName) const {
    std::vector<const SVNXMLNode*> out;
    for (const auto& c : childNodes)
        if (c->name == childName) out.push_back(c.get());
    return out;
}

std::vector<const SVNXMLNode*> SVNXMLNode::descendants(const QString& descendantName) const {
    std::vector<const SVNXMLNode*> out;
    // Depth first without recursion: the pending nodes in reverse order.
    std::vector<const SVNXMLNode*> pending;
    // Pushed from last to first so that the first child is popped first; its own children then
    // land on top and come out before its next sibling.
    for (auto it = childNodes.rbegin(); it != childNodes.rend(); ++it) pending.push_back(it->get());
    while (!pending.empty()) {
        const SVNXMLNode* node = pending.back();
        pending.pop_back();
        if (node->name == descendantName) out.push_back(node);
        for (auto it = node->childNodes.rbegin(); it != node->childNodes.rend(); ++it) pending.push_back(it->get());
    }
    return out;
}

// Tells an absent attribute (none) from one that is present but empty.
std::optional<QString> SVNXMLNode::attribute(const QString& key) const {
    const auto it = attributes.constFind(key);
    if (it == attributes.constEnd()) return std::nullopt;
    return *it;
}

std::optional<qint64> SVNXML::number(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Empty text and a sign alone are not numbers.
    if (i == text.size()) return std::nullopt;
    // Gathered as a negative number, whose range reaches one further.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Tests for overflow before multiplying. With value at -922337203685477580, the digit 8
        // gives the limit -922337203685477580 and passes, reaching exactly the lowest 64-bit
        // number; the digit 9 gives -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest number has no positive counterpart: "-9223372036854775808" is read, the same
        // digits without the minus are not.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<QDateTime> SVNXML::date(const QString& text) {
    // Callers pass element text as it stands, so white space around it is removed here.
    const QString t = text.trimmed();
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d;
}

std::optional<SVNInfo> SVNInfo::parse(const QByteArray& bytes) {
    const auto root = SVNXMLNode::parse(bytes);
    if (!root || root->name != u"info") return std::nullopt;
    // Reads the first entry alone; repositoryRoots handles an info of several targets.
    const SVNXMLNode* entry = root->child(QStringLiteral("entry"));
    if (!entry) return std::nullopt;
    const SVNXMLNode* repository = entry->child(QStringLiteral("repository"));
    const SVNXMLNode* commit = entry->child(QStringLiteral("commit"));
    SVNInfo info;
    info.url = svnChildText(entry, QStringLiteral("url"));
    info.relativeURL = svnChildText(entry, QStringLiteral("relative-url"));
    info.repositoryRoot = svnChildText(repository, QStringLiteral("root"));
    info.repositoryUUID = svnChildText(repository, QStringLiteral("uuid"));
    info.workingCopyRoot = svnChildText(entry->child(QStringLiteral("wc-info")), QStringLiteral("wcroot-abspath"));
    // A revision that is missing or does not read as a number becomes 0, whereas
    // lastChangedRevision stays empty in that case.
    info.revision = SVNXML::number(entry->attribute(QStringLiteral("revision")).value_or(QString())).value_or(0);
    if (commit) {
        if (const auto r = commit->attribute(QStringLiteral("revision"))) info.lastChangedRevision = SVNXML::number(*r);
        info.lastChangedAuthor = svnChildText(commit, QStringLiteral("author"));
        if (const SVNXMLNode* d = commit->child(QStringLiteral("date"))) info.lastChangedDate = SVNXML::date(d->text);
    }
    return info;
}

std::optional<QStringList> SVNInfo::repositoryRoots(const QByteArray& bytes) {
    const auto root = SVNXMLNode::parse(bytes);
    if (!root || root->name != u"info") return std::nullopt;
    QStringList out;
    // Each entry adds one string, an empty one when it names no repository, and duplicates stay.
    // Positions therefore match the entries, which SVNEngine::commit needs to find the working
    // copy's own root in first place.
    for (const SVNXMLNode* entry : root->children(QStringLiteral("entry")))
        out.append(svnChildText(entry->child(QStringLiteral("repository")), QStringLiteral("root")));
    return out;
}

QChar SVNStatusEntry::letter() const {
    // A conflict goes before all else: a modified file whose properties conflict shows C, not M.
    if (item == u"conflicted" || props == u"conflicted" || treeConflicted) return u'C';
    static const QList<std::pair<QString, QChar>> byItem = {
        {"modified", u'M'}, {"added", u'A'},      {"deleted", u'D'},    {"replaced", u'R'}, {"unversioned", u'?'},
        {"missing", u'!'},  {"obstructed", u'~'}, {"incomplete", u'!'}, {"merged", u'G'},
    };
    for (const auto& [word, letter] : byItem)
        if (item == word) return letter;
    // Reached when the item itself has no letter of its own, as with a "normal" file where just
    // the properties changed.
    if (props == u"modified") return u'M';
    return u' ';
}

QString SVNStatusEntry::label() const {
    if (treeConflicted) return QStringLiteral("Tree conflict");
    if (item == u"conflicted" || props == u"conflicted") return QStringLiteral("Conflict");
    if (item == u"modified")
        return props == u"modified" ? QStringLiteral("Modified, properties") : QStringLiteral("Modified");
    static const QStringList words = {"added",   "deleted",    "replaced",   "unversioned",
                                      "missing", "obstructed", "incomplete", "merged"};
    // The word itself serves as the label with its first letter raised: "missing" becomes
    // "Missing".
    if (words.contains(item)) return item.left(1).toUpper() + item.mid(1);
    if (props == u"modified") return QStringLiteral("Properties");
    return QStringLiteral("Changed");
}

// Conflicts come first, as a modified file may be in conflict too. Unversioned, missing and
// obstructed items are refused, and an unchanged item counts when its properties were modified.
bool SVNStatusEntry::isCommittable() const {
    if (item == u"conflicted" || props == u"conflicted" || treeConflicted) return false;
    if (item == u"modified" || item == u"added" || item == u"deleted" || item == u"replaced") return true;
    return (item == u"normal" || item == u"none") && props == u"modified";
}

std::optional<QList<SVNStatusEntry>> SVNStatusEntry::parse(const QByteArray& bytes) {
    // Read as a stream: a status of hundreds of thousands of entries keeps its records, never a
    // tree of every element and the white space between them.
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    struct Open {
        qsizetype slot;                       // the entry's place among the entries, in the order they began
        int depth;                            // of the entry element
        bool read;                            // its first wc-status child was read
        std::optional<SVNStatusEntry> entry;  // none without a path
    };
    // Only the open entries and those with something to show are kept; an entry inside an entry
    // ends first but comes after it.
    std::vector<std::pair<qsizetype, SVNStatusEntry>> shown;
    std::vector<Open> open;
    qsizetype begun = 0;
    // The number of elements now open. It is raised before a start tag is handled and lowered
    // after an end tag is, so an entry is compared at the same depth at both ends.
    int depth = 0;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (depth >= kMaxSvnDepth) return std::nullopt;
            const QStringView name = reader.qualifiedName();
            if (depth == 0) {
                if (rootSeen || name != u"status") return std::nullopt;
                rootSeen = true;
            }
            ++depth;
            const QXmlStreamAttributes attributes = reader.attributes();
            // Matched by name at whatever depth, so entries inside a target and entries inside a
            // changelist are both taken.
            if (name == u"entry") {
                Open entry{begun++, depth, false, std::nullopt};
                // An entry without a path gets no record but still goes on the stack, so that its
                // end tag removes it and not the entry around it.
                if (attributes.hasAttribute(QStringLiteral("path"))) {
                    entry.entry.emplace();
                    entry.entry->path = attributes.value(QStringLiteral("path")).toString();
                }
                open.push_back(std::move(entry));
            } else if (name == u"wc-status" && !open.empty() && open.back().depth == depth - 1 && !open.back().read) {
                // Reached for the first wc-status directly inside the innermost open entry: with
                // the entry at depth 3, the element must be at depth 4. Later ones are passed
                // over.
                open.back().read = true;
                if (std::optional<SVNStatusEntry>& e = open.back().entry) {
                    const auto text = [&](const char* key, const char* fallback) {
                        const QString k = QString::fromLatin1(key);
                        return attributes.hasAttribute(k) ? attributes.value(k).toString()
                                                          : QString::fromLatin1(fallback);
                    };
                    e->item = text("item", "none");
                    e->props = text("props", "none");
                    e->treeConflicted = attributes.value(QStringLiteral("tree-conflicted")) == u"true";
                    if (attributes.hasAttribute(QStringLiteral("revision")))
                        e->revision = SVNXML::number(attributes.value(QStringLiteral("revision")).toString());
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty() && open.back().depth == depth) {
                Open& ended = open.back();
                const std::optional<SVNStatusEntry>& e = ended.entry;
                // Quiet means nothing to show: item "normal" or "none", properties "none" or
                // "normal" and no tree conflict.
                const bool quiet = (e && (e->item == u"normal" || e->item == u"none") &&
                                    (e->props == u"none" || e->props == u"normal") && !e->treeConflicted);
                // An entry also has to have had a wc-status; ignored items and externals are left
                // out.
                if (e && ended.read && e->item != u"ignored" && e->item != u"external" && !quiet)
                    shown.emplace_back(ended.slot, std::move(*ended.entry));
                open.pop_back();
            }
            --depth;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // No document type is read and no entity expanded but the predefined five.
            return std::nullopt;
        default:
            break;
        }
    }
    // Malformed or truncated XML discards the entries gathered so far, so a partial status is not
    // mistaken for a complete one.
    if (reader.hasError() || !rootSeen) return std::nullopt;
    // Brings back the order in which entries began: an outer entry in slot 0 ends after an inner
    // one in slot 1 and was added behind it.
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<SVNStatusEntry> out;
    QSet<QString> taken;
    for (auto& [slot, e] : shown) {
        // The first entry in document order keeps the path, which is why sorting comes before
        // this. The path is also the record's id, so ids in the list stay unique.
        if (taken.contains(e.path)) continue;
        taken.insert(e.path);
        out.push_back(std::move(e));
    }
    return out;
}

QString SVNChangedPath::label() const {
    // svn marks a copy with the same A as a new file; the source path is what tells them apart.
    if (action == u'A') return copyFromPath ? QStringLiteral("Copied") : QStringLiteral("Added");
    if (action == u'D') return QStringLiteral("Deleted");
    if (action == u'R') return QStringLiteral("Replaced");
    return QStringLiteral("Modified");
}

SVNChangedPath SVNChangedPath::fromNode(const SVNXMLNode& node) {
    SVNChangedPath p;
    const QString action = node.attribute(QStringLiteral("action")).value_or(QString());
    // A missing or empty action counts as a modification, and of a longer text the first letter is
    // used.
    p.action = action.isEmpty() ? QChar(u'M') : action.front();
    // Taken untrimmed, because a file name may begin or end with a space.
    p.path = node.text;
    p.kind = node.attribute(QStringLiteral("kind")).value_or(QString());
    p.copyFromPath = node.attribute(QStringLiteral("copyfrom-path"));
    if (const auto r = node.attribute(QStringLiteral("copyfrom-rev"))) p.copyFromRevision = SVNXML::number(*r);
    return p;
}

QString SVNLogEntry::subject() const {
    // Returns on its first pass; as a loop it needs no separate check for a message without lines.
    for (const QString& line : message.split(u'\n', Qt::SkipEmptyParts)) return line;
    return QStringLiteral("(no message)");
}

std::optional<SVNLogEntry> SVNLogEntry::fromNode(const SVNXMLNode& node) {
    const auto revision = SVNXML::number(node.attribute(QStringLiteral("revision")).value_or(QString()));
    // The revision is the entry's id, so an element without one gives no record; missing author,
    // date or message merely stay empty.
    if (!revision) return std::nullopt;
    SVNLogEntry e;
    e.revision = *revision;
    if (const SVNXMLNode* paths = node.child(QStringLiteral("paths")))
        for (const SVNXMLNode* p : paths->children(QStringLiteral("path")))
            e.paths.push_back(SVNChangedPath::fromNode(*p));
    e.author = svnChildText(&node, QStringLiteral("author"));
    if (const SVNXMLNode* d = node.child(QStringLiteral("date"))) e.date = SVNXML::date(d->text);
    e.message = svnChildText(&node, QStringLiteral("msg"));
    return e;
}

std::optional<QList<SVNLogEntry>> SVNLogEntry::parse(const QByteArray& bytes) {
    const auto root = SVNXMLNode::parse(bytes);
    if (!root || root->name != u"log") return std::nullopt;
    QList<SVNLogEntry> out;
    // An entry whose revision cannot be read is skipped and the others are kept; it does not fail
    // the whole log.
    for (const SVNXMLNode* node : root->children(QStringLiteral("logentry")))
        if (auto e = fromNode(*node)) out.push_back(std::move(*e));
    return out;
}

size_t qHash(const SVNStatusEntry& entry, size_t seed) {
    // Covers the fields that == compares, so equal entries hash alike. Hashing has_value as well
    // keeps a missing revision apart from a revision of -1.
    return qHashMulti(seed, entry.path, entry.item, entry.props, entry.treeConflicted, entry.revision.value_or(-1),
                      entry.revision.has_value());
}

size_t qHash(const SVNChangedPath& path, size_t seed) {
    // As above, has_value tells a missing copy source from an empty one, and a missing copy
    // revision from -1. A field added to the record can be added here too, but one that == ignores
    // must stay out.
    return qHashMulti(seed, path.action, path.path, path.kind, path.copyFromPath.value_or(QString()),
                      path.copyFromPath.has_value(), path.copyFromRevision.value_or(-1),
                      path.copyFromRevision.has_value());
}
