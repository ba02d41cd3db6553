/*
 * Turns the connection and workspace names of a request into one library record or one open tab,
 * or into a failure text the verb can send back unchanged. A name has to lead to exactly one
 * connection: none and several are both refused, the latter with a hint to pass a workspace. The
 * source control check builds on these lookups and adds the kind, write permission and, when
 * asked, opening the tab. Two text helpers at the end prepare diff output.
 */
#include "automation/verbs/window/UITargets.h"

#include "automation/verbs/window/UIAutomationCenter.h"
#include "library/records/Connection.h"
#include "library/records/ExecGrants.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"

#include <QDateTime>

namespace {

QString targetMissingConnection() { return QStringLiteral("missing connection"); }

QString targetNoOpenTab(const QString& name) {
    return QStringLiteral("no open tab named ") + name + QStringLiteral("; open it with ui.tab.open");
}

QString targetOpenMoreThanOnce(const QString& name) {
    return name + QStringLiteral(" is open more than once; pass a workspace");
}

QString targetWindowNotUp() { return QStringLiteral("the app window is not up yet"); }

// No window counts as no open tabs, which lets resolveSourceControlTab go on to the library and
// report the missing window later.
QList<Connection*> targetOpenMatches(UIState* ui, const QString& name, const std::optional<QString>& workspace) {
    QList<Connection*> found;
    if (ui == nullptr) return found;
    for (Connection* c : ui->openConnections())
        if (c != nullptr && UITargets::matches(*c, name, workspace)) found.append(c);
    return found;
}

}  // namespace

bool UITargets::matches(const Connection& connection, const QString& name, const std::optional<QString>& workspace) {
    if (QString::compare(connection.name(), name, Qt::CaseInsensitive) != 0) return false;
    if (!workspace) return true;
    const Workspace* w = connection.workspace();
    // Once a workspace is given, a connection without one never matches, not even for an empty
    // workspace text.
    return w != nullptr && QString::compare(w->name(), *workspace, Qt::CaseInsensitive) == 0;
}

UITargets::LibraryMatch UITargets::findLibraryConnection(ModelContext* context, const std::optional<QString>& name,
                                                         const std::optional<QString>& workspace) {
    if (!name || name->isEmpty()) return {nullptr, targetMissingConnection()};
    QList<Connection*> found;
    // Without a context nothing is found, and the reply is the same as for an unknown name.
    if (context != nullptr)
        for (Connection* c : context->fetch<Connection>())
            if (c != nullptr && matches(*c, *name, workspace)) found.append(c);
    if (found.size() == 1) return {found.first(), {}};
    if (found.size() > 1) return {nullptr, *name + QStringLiteral(" is ambiguous; pass a workspace")};
    return {nullptr, QStringLiteral("no connection named ") + *name};
}

UITargets::OpenTab UITargets::findOpenTab(const std::optional<QString>& name, const std::optional<QString>& workspace) {
    UIState* ui = UIAutomationCenter::shared().ui();
    // The window is checked before the name, so a request without a name still gets the window
    // text while the window is not up.
    if (ui == nullptr) return {nullptr, nullptr, targetWindowNotUp()};
    if (!name || name->isEmpty()) return {nullptr, nullptr, targetMissingConnection()};
    const QList<Connection*> found = targetOpenMatches(ui, *name, workspace);
    if (found.size() == 1) return {ui, found.first(), {}};
    if (found.size() > 1) return {nullptr, nullptr, targetOpenMoreThanOnce(*name)};
    return {nullptr, nullptr, targetNoOpenTab(*name)};
}

std::optional<QString> UITargets::writeRefusal(const Connection& connection) {
    // An access mode this build does not know reads as read-only.
    const ConnectionAccessMode mode = connection.accessMode();
    // Grants are weighed against the current UTC time on each call, so the answer holds for this
    // moment only and should not be kept for later.
    if (TemporaryGrants::allowsWrite(connection.id(), mode, QDateTime::currentDateTimeUtc())) return std::nullopt;
    // Only this mode can be lifted by a grant, so its text explains how to ask for one. The other
    // refusal points to the connection editor alone.
    if (mode == ConnectionAccessMode::agentsReadOnly)
        return connection.name() +
               QStringLiteral(" is set to agents read-only: automation can read it but not change it. Ask the person "
                              "with request.create kind grant.write (orvel_request) and a reason, then poll "
                              "request.list for their answer; they can also change Access in the connection editor.");
    return connection.name() + QStringLiteral(" is read-only: nothing may change data through it. Change Access in "
                                              "the connection editor to allow writes.");
}

// The checks run from cheapest to most visible: name, lookup, kind, write permission, and only
// then opening a tab. A refused request therefore never leaves a new tab behind.
UITargets::SourceControlCheck UITargets::resolveSourceControlTab(ModelContext* context, const ControlRequest& request,
                                                                 ConnectionKind expected, const QString& kindLabel,
                                                                 bool changesData) {
    const std::optional<QString>& name = request.connection;
    if (!name || name->isEmpty()) return {std::nullopt, targetMissingConnection()};
    UIState* ui = UIAutomationCenter::shared().ui();
    const QList<Connection*> open = targetOpenMatches(ui, *name, request.workspace);
    // Several open matches end the search here; falling back to the library would not make the
    // name any clearer.
    if (open.size() > 1) return {std::nullopt, targetOpenMoreThanOnce(*name)};
    Connection* candidate = nullptr;
    const bool tabOpen = open.size() == 1;
    if (tabOpen) {
        candidate = open.first();
    } else {
        // Reached only when no open tab matched, so a single open tab wins even if the library
        // holds more connections of that name.
        const LibraryMatch match = findLibraryConnection(context, name, request.workspace);
        if (match.connection == nullptr) return {std::nullopt, match.failure};
        candidate = match.connection;
    }
    const ConnectionKind kind = candidate->kind();
    if (kind != expected)
        return {std::nullopt, candidate->name() + QStringLiteral(" is a ") + displayName(kind) +
                                  QStringLiteral(" connection, not ") + kindLabel};
    if (changesData) {
        if (std::optional<QString> refused = writeRefusal(*candidate)) return {std::nullopt, *refused};
    }
    if (!tabOpen) {
        // A closed tab is opened only when the request asks for it with open; a missing flag
        // counts as no.
        if (!request.open.value_or(false)) return {std::nullopt, targetNoOpenTab(*name)};
        if (ui == nullptr) return {std::nullopt, targetWindowNotUp()};
        if (!ui->openTab(*candidate)) {
            const QString why = candidate->statusDetail();
            return {std::nullopt, candidate->name() + QStringLiteral(" cannot be opened as a tab") +
                                      (why.isEmpty() ? QString() : QStringLiteral(": ") + why)};
        }
    }
    // Hands back the id instead of the pointer, so the caller does not depend on the record
    // staying alive.
    return {candidate->id(), {}};
}

// The texts "a", "" and "b\n" join to "a\nb\n": the empty one adds no blank line, and the missing
// newline is supplied so that two diffs never share a line.
QString UITargets::joinFileDiffs(const QStringList& texts) {
    QString joined;
    for (const QString& text : texts) {
        if (text.isEmpty()) continue;
        joined += text;
        if (!text.endsWith(QLatin1Char('\n'))) joined += QLatin1Char('\n');
    }
    return joined;
}

UITargets::ClippedText UITargets::clipToLineBoundary(const QByteArray& utf8, qint64 limit) {
    if (limit < 0) limit = 0;
    // Past this line the text is longer than the limit, so reading the byte at the cut below stays
    // in range.
    if (utf8.size() <= limit) return {QString::fromUtf8(utf8), false};
    qsizetype cut = qsizetype(limit);
    // With limit 0 the start position would be -1, which Qt takes as the last byte, so that case
    // skips the search.
    const qsizetype newline = limit > 0 ? utf8.lastIndexOf('\n', cut - 1) : -1;
    // For "ab\ncd" and limit 4 the newline at 2 moves the cut to 3, giving "ab\n". Without a
    // newline the loop steps back over continuation bytes: "aé" is 61 C3 A9, and limit 2 would
    // split the é, so the cut drops to 1 and leaves "a".
    if (newline >= 0) cut = newline + 1;
    while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80) --cut;
    return {QString::fromUtf8(utf8.left(cut)), true};
}
