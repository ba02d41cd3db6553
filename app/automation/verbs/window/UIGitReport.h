#pragma once

#include "scm/GitEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class Connection;
class GitTabModel;
class UIState;

// What the Git tab verbs answer about a tab: its change entries and change summary, the state
// report of ui.git.state, whether a commit could be made now, and the hunks of a diff text.
// GUI thread for everything that reads a tab.
namespace UIGitReport {

using OJson = nlohmann::ordered_json;

// The most user-perceived characters of a diff text a reply carries.
inline constexpr qsizetype kDiffCharacters = 64000;

OJson changeEntry(const GitEngine::StatusEntry& entry);
OJson changeEntries(const QList<GitEngine::StatusEntry>& entries);
OJson commitObjects(const QList<GitEngine::Commit>& commits);

// `ok`, then `staged` and `branch` unless the reply holds them, and `changes` always anew.
void addChangeSummary(OJson& reply, const GitTabModel& model);

struct Readiness {
    bool ready = false;
    std::optional<QString> reason;
};
Readiness commitReadiness(const GitTabModel& model);

// The hunk header rows of the whole text.
qint64 hunkCount(const QString& diff);

struct CutText {
    QString text;
    bool truncated = false;
};
// The first `limit` grapheme clusters, and whether any were left out.
CutText cutToCharacters(const QString& text, qsizetype limit = kDiffCharacters);

// The report of one tab as it stands.
OJson report(const UIState& ui, const Connection& connection, GitTabModel& model);

}  // namespace UIGitReport
