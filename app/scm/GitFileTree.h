#pragma once

#include "common/text/FileNameOrder.h"
#include "scm/GitEngine.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One row of the changed-file outline: a file (with its entry, no children) or a folder
// (never empty children). A chain of folders holding only one sub-folder is one node named
// "a/b/c"; its id is the path of its first folder.
struct GitTreeNode {
    QString id;
    QString name;
    std::optional<GitEngine::StatusEntry> entry;
    qint64 fileCount = 0;
    std::optional<QList<GitTreeNode>> children;

    bool operator==(const GitTreeNode&) const = default;
};

// Status entries as a folder outline. Pure: reads no file. Top-level nodes keep the order in
// which they first occur; below it folders come before files, each in file-manager order.
namespace GitFileTree {

struct Builder {
    QString name;
    QString fullPath;
    std::optional<GitEngine::StatusEntry> entry;
    QMap<QString, std::shared_ptr<Builder>> childMap;
    QStringList order;

    QList<std::shared_ptr<Builder>> orderedChildren() const;
};

QList<GitTreeNode> build(const QList<GitEngine::StatusEntry>& entries);
GitTreeNode makeNode(const Builder& builder);
// Folders first, then names in the file-name order; ties keep their first-added order.
bool sortsBefore(const GitTreeNode& a, const GitTreeNode& b, const FileNameOrder& order);

}  // namespace GitFileTree
