/*
 * Holds one tree node: fixed identity and context, plus children, expansion, loading and error
 * state that change through signalling setters. Whoever loads the children hands them over, and
 * the node becomes their QObject parent, so deleting a node takes its whole subtree along. The
 * symbol, colour and object path are worked out from kind and context on each call, not stored.
 */
#include "database/tree/DBNode.h"

DBNode::DBNode(QString title, std::optional<QString> detail, DBNodeKind kind, DBNodeContext context,
               std::optional<QList<DBNode*>> children, QObject* parent)
    : QObject(parent),
      m_title(std::move(title)),
      m_detail(std::move(detail)),
      m_kind(kind),
      m_context(std::move(context)) {
    // Children given here count as loaded even when the list is empty; without a list the node
    // stays unloaded and can be filled later through setChildren.
    if (children) {
        for (DBNode* child : *children) child->setParent(this);
        m_children = std::move(children);
    }
}

void DBNode::setChildren(std::optional<QList<DBNode*>> children) {
    // The new list is in place first, so the deletion below can compare against it and a slot on
    // childrenChanged reads the new children.
    const auto old = std::exchange(m_children, std::move(children));
    if (m_children)
        for (DBNode* child : *m_children) child->setParent(this);
    // A node found in both lists is kept, so a caller may reuse some children. deleteLater leaves
    // the dropped ones alive until control returns to the event loop, so pointers to them still
    // hold during the signal.
    if (old)
        for (DBNode* child : *old)
            if (!m_children || !m_children->contains(child)) child->deleteLater();
    Q_EMIT childrenChanged();
}

void DBNode::setExpanded(bool expanded) {
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    Q_EMIT expandedChanged();
}

void DBNode::setLoading(bool loading) {
    if (m_loading == loading) return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void DBNode::setLoadError(const std::optional<QString>& error) {
    if (m_loadError == error) return;
    m_loadError = error;
    Q_EMIT loadErrorChanged();
}

std::optional<QString> DBNode::objectPath() const {
    if (m_kind.kind != DBNodeKind::table && m_kind.kind != DBNodeKind::view) return std::nullopt;
    if (!m_context.table) return std::nullopt;
    // Schema sales and table orders give sales.orders; an empty schema counts as none and gives
    // orders. The parts are joined without any quoting.
    if (m_context.schema && !m_context.schema->isEmpty()) return *m_context.schema + u'.' + *m_context.table;
    return *m_context.table;
}

QString DBNode::symbolName() const {
    // Sections and folders pick by their own value and share the symbol of the nodes under them. A
    // value outside the enumerations ends at the empty name after the switch.
    switch (m_kind.kind) {
    case DBNodeKind::database:
        return QStringLiteral("cylinder.split.1x2.fill");
    case DBNodeKind::section:
        switch (m_kind.sectionValue) {
        case DBSection::tables:
            return QStringLiteral("tablecells");
        case DBSection::views:
            return QStringLiteral("eye");
        case DBSection::procedures:
            return QStringLiteral("function");
        case DBSection::functions:
            return QStringLiteral("f.cursive");
        }
        break;
    case DBNodeKind::folder:
        switch (m_kind.folderValue) {
        case DBFolder::indexes:
            return QStringLiteral("list.bullet.indent");
        case DBFolder::foreignKeys:
            return QStringLiteral("link");
        case DBFolder::triggers:
            return QStringLiteral("bolt");
        }
        break;
    case DBNodeKind::table:
        return QStringLiteral("tablecells");
    case DBNodeKind::view:
        return QStringLiteral("eye");
    case DBNodeKind::procedure:
        return QStringLiteral("function");
    case DBNodeKind::function:
        return QStringLiteral("f.cursive");
    case DBNodeKind::column:
        return QStringLiteral("a.square");
    case DBNodeKind::index:
        return QStringLiteral("list.bullet.indent");
    case DBNodeKind::foreignKey:
        return QStringLiteral("link");
    case DBNodeKind::trigger:
        return QStringLiteral("bolt");
    }
    return {};
}

QString DBNode::tint() const {
    switch (m_kind.kind) {
    case DBNodeKind::database:
    case DBNodeKind::section:
        return QStringLiteral("orange");
    case DBNodeKind::folder:
    case DBNodeKind::index:
        return QStringLiteral("gray");
    case DBNodeKind::table:
        return QStringLiteral("blue");
    case DBNodeKind::view:
        return QStringLiteral("purple");
    case DBNodeKind::procedure:
        return QStringLiteral("teal");
    case DBNodeKind::function:
        return QStringLiteral("pink");
    case DBNodeKind::column:
        return QStringLiteral("secondary");
    case DBNodeKind::foreignKey:
        return QStringLiteral("green");
    case DBNodeKind::trigger:
        return QStringLiteral("yellow");
    }
    return {};
}

#include "moc_DBNode.cpp"
