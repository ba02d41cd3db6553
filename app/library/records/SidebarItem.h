#pragma once

#include "library/records/ConnectionKind.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// The selection of the sidebar, saved with the session.
class SidebarItem {
public:
    // Declaration order; the position is part of the hash.
    enum class Case {
        workspace,
        library,
        accounts,
        tunnels,
        secrets,
        automationLog,
        automationRequests,
        favorite,
        tag
    };

    static SidebarItem workspace(const QUuid& id) { return SidebarItem(Case::workspace, id, LibraryFilter::all); }
    static SidebarItem library(LibraryFilter filter) { return SidebarItem(Case::library, QUuid(), filter); }
    static SidebarItem accounts() { return SidebarItem(Case::accounts); }
    static SidebarItem tunnels() { return SidebarItem(Case::tunnels); }
    static SidebarItem secrets() { return SidebarItem(Case::secrets); }
    static SidebarItem automationLog() { return SidebarItem(Case::automationLog); }
    static SidebarItem automationRequests() { return SidebarItem(Case::automationRequests); }
    static SidebarItem favorite(const QUuid& id) { return SidebarItem(Case::favorite, id, LibraryFilter::all); }
    static SidebarItem tag(const QUuid& id) { return SidebarItem(Case::tag, id, LibraryFilter::all); }

    Case itemCase() const { return case_; }
    // The carried id of workspace, favorite and tag; null otherwise.
    QUuid id() const { return id_; }
    // The carried filter of library; none otherwise.
    std::optional<LibraryFilter> filter() const;

    bool operator==(const SidebarItem& other) const;
    bool operator!=(const SidebarItem& other) const { return !(*this == other); }

    // {"<case>":{"_0":<value>}} for the valued cases, {"<case>":{}} for the others.
    nlohmann::ordered_json toJson() const;
    QByteArray toJsonText() const;

    // Reads the saved form; on failure returns none and, when asked, the reason.
    static std::optional<SidebarItem> fromJson(const nlohmann::ordered_json& json, QString* error = nullptr);
    static std::optional<SidebarItem> fromJsonText(const QByteArray& text, QString* error = nullptr);

    static QString caseName(Case c);

private:
    explicit SidebarItem(Case c, const QUuid& id = QUuid(), LibraryFilter filter = LibraryFilter::all)
        : case_(c), id_(id), filter_(filter) {}

    Case case_;
    QUuid id_;
    LibraryFilter filter_;
};

size_t qHash(const SidebarItem& item, size_t seed = 0) noexcept;

template <>
struct std::hash<SidebarItem> {
    size_t operator()(const SidebarItem& item) const noexcept { return qHash(item); }
};
