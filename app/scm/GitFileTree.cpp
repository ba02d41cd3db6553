/*
 * Turns a flat list of changed paths into the nested rows of an outline. Each path is split at its
 * slashes and threaded into a temporary tree of Builder nodes, which makeNode then folds
 * recursively into GitTreeNode values, joining single-folder chains, sorting siblings and summing
 * file counts. In that tree a map finds a child by name while a list remembers first occurrence,
 * so a name has to enter both together.
 */
#include "scm/GitFileTree.h"

#include <algorithm>

namespace GitFileTree {

// The map iterates by key, so the order list is walked instead to get back first-occurrence order.
QList<std::shared_ptr<Builder>> Builder::orderedChildren() const {
    QList<std::shared_ptr<Builder>> children;
    children.reserve(order.size());
    for (const QString& name : order) children.append(childMap.value(name));
    return children;
}

QList<GitTreeNode> build(const QList<GitEngine::StatusEntry>& entries) {
    Builder root;
    for (const GitEngine::StatusEntry& entry : entries) {
        const QStringList components = entry.path.split(u'/', Qt::SkipEmptyParts);
        if (components.isEmpty()) continue;
        Builder* current = &root;
        QString prefix;
        for (const QString& component : components) {
            prefix = prefix.isEmpty() ? component : prefix + u'/' + component;
            // Indexing inserts a null pointer for an unseen name, and the reference lets the new
            // Builder be stored in that same slot.
            auto& child = current->childMap[component];
            if (!child) {
                child = std::make_shared<Builder>();
                child->name = component;
                child->fullPath = prefix;
                current->order.append(component);
            }
            current = child.get();
        }
        current->entry = entry;
    }
    QList<GitTreeNode> top;
    for (const auto& child : root.orderedChildren()) top.append(makeNode(*child));
    return top;
}

GitTreeNode makeNode(const Builder& builder) {
    GitTreeNode node;
    node.id = builder.fullPath;
    if (builder.entry && builder.order.isEmpty()) {
        node.name = builder.name;
        node.entry = builder.entry;
        node.fileCount = 1;
        return node;
    }
    node.name = builder.name;
    const Builder* current = &builder;
    // Changes a/b/x and a/b/y make one node named "a/b" with id "a". The walk stops at a fork or
    // when the single child is a file, which must stay a row of its own.
    while (current->order.size() == 1) {
        const Builder& only = *current->childMap.value(current->order.first());
        if (only.entry || only.order.isEmpty()) break;
        node.name += u'/' + only.name;
        current = &only;
    }
    QList<GitTreeNode> children;
    for (const auto& child : current->orderedChildren()) children.append(makeNode(*child));
    const FileNameOrder order;
    std::stable_sort(children.begin(), children.end(),
                     [&](const GitTreeNode& a, const GitTreeNode& b) { return sortsBefore(a, b, order); });
    for (const GitTreeNode& child : children) node.fileCount += child.fileCount;
    node.children = std::move(children);
    return node;
}

bool sortsBefore(const GitTreeNode& a, const GitTreeNode& b, const FileNameOrder& order) {
    if (a.entry.has_value() != b.entry.has_value()) return !a.entry.has_value();
    return order(a.name, b.name);
}

}  // namespace GitFileTree
