#pragma once
// The status records as the element tree reads them: every entry with a path and a wc-status
// child, in document order, without the ones with nothing to show, each path once. The streaming
// reader must read every document alike.
#include "scm/SVNRecords.h"

#include <QSet>

namespace svn_status_by_tree {

inline std::optional<QList<SVNStatusEntry>> parse(const QByteArray& bytes) {
    const auto root = SVNXMLNode::parse(bytes);
    if (!root || root->name != u"status") return std::nullopt;
    QList<SVNStatusEntry> out;
    QSet<QString> taken;
    for (const SVNXMLNode* node : root->descendants(QStringLiteral("entry"))) {
        const auto path = node->attribute(QStringLiteral("path"));
        const SVNXMLNode* wc = node->child(QStringLiteral("wc-status"));
        if (!path || !wc) continue;
        SVNStatusEntry e;
        e.path = *path;
        e.item = wc->attribute(QStringLiteral("item")).value_or(QStringLiteral("none"));
        e.props = wc->attribute(QStringLiteral("props")).value_or(QStringLiteral("none"));
        e.treeConflicted = wc->attribute(QStringLiteral("tree-conflicted")) == QStringLiteral("true");
        if (e.item == u"ignored" || e.item == u"external") continue;
        if ((e.item == u"normal" || e.item == u"none") && (e.props == u"none" || e.props == u"normal") &&
            !e.treeConflicted)
            continue;
        if (taken.contains(e.path)) continue;
        taken.insert(e.path);
        if (const auto r = wc->attribute(QStringLiteral("revision"))) e.revision = SVNXML::number(*r);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace svn_status_by_tree
