#pragma once

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The records read from svn's XML output (info, status, log -v), and the small element tree
// they are read from.

// One XML element: its name as written, its attributes, the character data directly inside it
// (white space between children included) and its child elements.
struct SVNXMLNode {
    QString name;
    QMap<QString, QString> attributes;
    QString text;
    std::vector<std::unique_ptr<SVNXMLNode>> childNodes;

    // The root element, or none when the bytes are not well-formed XML, hold a document type
    // (no DTD is read, no entity but the predefined five) or nest too deep.
    static std::unique_ptr<SVNXMLNode> parse(const QByteArray& bytes);

    const SVNXMLNode* child(const QString& childName) const;
    std::vector<const SVNXMLNode*> children(const QString& childName) const;
    // Every element below this one with the name, depth first in document order.
    std::vector<const SVNXMLNode*> descendants(const QString& descendantName) const;
    QString trimmedText() const { return text.trimmed(); }
    std::optional<QString> attribute(const QString& key) const;

    ~SVNXMLNode();
};

namespace SVNXML {
// A decimal integer: an optional sign and ASCII digits only, within 64 bits.
std::optional<qint64> number(const QString& text);
// An ISO 8601 date-time, with fractional seconds or without; none when it reads neither way.
std::optional<QDateTime> date(const QString& text);
}  // namespace SVNXML

struct SVNInfo {
    QString url;
    QString relativeURL;
    QString repositoryRoot;
    QString repositoryUUID;
    qint64 revision = 0;
    QString workingCopyRoot;
    std::optional<qint64> lastChangedRevision;
    QString lastChangedAuthor;
    std::optional<QDateTime> lastChangedDate;

    static std::optional<SVNInfo> parse(const QByteArray& bytes);
    // The repository root of every entry of an info of several targets, in order.
    static std::optional<QStringList> repositoryRoots(const QByteArray& bytes);
    bool operator==(const SVNInfo&) const = default;
};

struct SVNStatusEntry {
    QString path;
    QString item;
    QString props;
    bool treeConflicted = false;
    std::optional<qint64> revision;

    const QString& id() const { return path; }
    QChar letter() const;
    QString label() const;
    bool isCommittable() const;

    static std::optional<QList<SVNStatusEntry>> parse(const QByteArray& bytes);
    bool operator==(const SVNStatusEntry&) const = default;
};

struct SVNChangedPath {
    QChar action = u'M';
    QString path;
    QString kind;
    std::optional<QString> copyFromPath;
    std::optional<qint64> copyFromRevision;

    // The action letter followed directly by the path.
    QString id() const { return QString(action) + path; }
    QString label() const;

    static SVNChangedPath fromNode(const SVNXMLNode& node);
    bool operator==(const SVNChangedPath&) const = default;
};

struct SVNLogEntry {
    qint64 revision = 0;
    QString author;
    std::optional<QDateTime> date;
    QString message;
    QList<SVNChangedPath> paths;

    qint64 id() const { return revision; }
    // The message's first line that is not empty, or "(no message)".
    QString subject() const;

    // None when the element's revision does not read as a number.
    static std::optional<SVNLogEntry> fromNode(const SVNXMLNode& node);
    static std::optional<QList<SVNLogEntry>> parse(const QByteArray& bytes);
    bool operator==(const SVNLogEntry&) const = default;
};

size_t qHash(const SVNStatusEntry& entry, size_t seed = 0);
size_t qHash(const SVNChangedPath& path, size_t seed = 0);
