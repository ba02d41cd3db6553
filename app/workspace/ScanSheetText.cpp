#include "workspace/ScanSheetText.h"

namespace scan_sheet_text_detail {

QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    return p.section(u'/', -1);
}

QString plural(qsizetype n, const char* noun) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(noun) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace scan_sheet_text_detail

namespace sstd = scan_sheet_text_detail;

namespace ScanSheetText {

QString title() { return QStringLiteral("Scan results"); }

QString headerSentence(const ScanState& state) {
    const QString folder = sstd::lastComponent(state.root());
    const QString workspace = state.workspace() ? state.workspace()->name() : QString();
    if (!state.result())
        return QStringLiteral("Looking through ") + folder +
               QStringLiteral(" for Git repositories, Subversion working copies, database credentials and secrets. "
                              "Nothing is added to “") +
               workspace + QStringLiteral("” until you choose it.");
    return QStringLiteral("Found ") + sstd::plural(state.findings().size(), "item") + QStringLiteral(" under ") +
           folder + QStringLiteral(". Choose what to add to “") + workspace + QStringLiteral("”.");
}

std::optional<QString> note(const ScanState& state) {
    if (!state.result()) return std::nullopt;
    if (state.result()->cancelled) return QStringLiteral("Scan stopped early; this is what had been found by then.");
    if (state.result()->truncated)
        return QStringLiteral("Scan stopped at ") + QString::number(state.result()->filesRead) +
               QStringLiteral(" files; some deeper files were not read.");
    return std::nullopt;
}

QString scanningLine(const ScanState& state) {
    return QStringLiteral("Scanning ") + sstd::lastComponent(state.root()) + QStringLiteral("…");
}

QString countsLine(const ScanState& state) {
    return sstd::plural(state.progress().filesRead, "file") + QStringLiteral(" read · ") +
           QString::number(state.progress().findings) + QStringLiteral(" found");
}

QString folderLine(const ScanState& state) {
    return state.progress().directory.isEmpty() ? QStringLiteral(" ") : state.progress().directory;
}

std::optional<QString> stoppingLine(const ScanState& state) {
    if (!state.cancelRequested() || state.result()) return std::nullopt;
    return QStringLiteral("Finishing the current folder…");
}

std::optional<QString> reviewTitle(const ScanState& state) {
    if (state.reviewState() == ScanState::ReviewState::offered)
        return QStringLiteral("Review with the on-device model");
    return std::nullopt;
}

std::optional<QString> reviewText(const ScanState& state) {
    switch (state.reviewState()) {
    case ScanState::ReviewState::running:
        return state.aiStatus();
    case ScanState::ReviewState::done:
        return QStringLiteral("Reviewed with the on-device model. Likely placeholders are marked; anything it found is "
                              "listed but not selected.");
    case ScanState::ReviewState::offered:
        return QStringLiteral("Marks secrets that look like placeholders and looks for credentials in config files "
                              "the scanner did not recognize. Runs on this computer; nothing is sent anywhere.");
    case ScanState::ReviewState::unavailable:
        return QStringLiteral("The on-device model could review these results. ") +
               (state.availability().reason == OnDeviceModel::UnavailableReason::notEnabled
                    ? QStringLiteral("Turn on the on-device model first.")
                    : QStringLiteral("The on-device model is still downloading."));
    case ScanState::ReviewState::none:
        break;
    }
    return std::nullopt;
}

QString sectionTitle(ScanFindingKind kind) {
    switch (kind) {
    case ScanFindingKind::gitRepository:
    case ScanFindingKind::svnWorkingCopy:
        return QStringLiteral("REPOSITORIES");
    case ScanFindingKind::database:
        return QStringLiteral("DATABASES");
    case ScanFindingKind::cloudStorage:
        return QStringLiteral("CLOUD STORAGE");
    case ScanFindingKind::secret:
        return QStringLiteral("SECRETS");
    }
    return {};
}

QString sectionButton(const ScanState& state, const QList<ScanFinding>& section) {
    return state.isFullySelected(section) ? QStringLiteral("Deselect all") : QStringLiteral("Select all");
}

Marks marks(const ScanFinding& f) {
    Marks m;
    const bool account = f.kind == ScanFindingKind::database || f.kind == ScanFindingKind::cloudStorage;
    if (account && f.connectionKind) m.engineBadge = displayName(*f.connectionKind);
    // Only what the import will keep: without a user name no credential is made and the
    // password is stored nowhere.
    m.keyMark = account && f.secretValue && !f.secretValue->isEmpty() && f.username && !f.username->isEmpty();
    m.aiBadge = f.detectedByAI;
    if (!f.detectedByAI && (f.aiVerdict == ScanAIVerdict::real || f.aiVerdict == ScanAIVerdict::placeholder))
        m.verdict = f.aiVerdict;
    return m;
}

QString keyMarkTooltip() { return QStringLiteral("Includes a password that will be saved to your keychain"); }

QString detailText(const ScanFinding& f) {
    if (f.kind == ScanFindingKind::secret)
        return QStringLiteral("Secret value hidden · exposes as ") + f.envVar.value_or(f.title);
    return f.subtitle;
}

QString cancelButton(const ScanState& state) {
    if (!state.result()) return QStringLiteral("Stop");
    return state.findings().isEmpty() ? QStringLiteral("Done") : QStringLiteral("Skip");
}

bool cancelEnabled(const ScanState& state) {
    if (!state.result()) return !state.cancelRequested();
    return !state.finishing();
}

std::optional<QString> selectedCount(const ScanState& state) {
    if (!state.result() || state.findings().isEmpty()) return std::nullopt;
    return QString::number(state.selected().size()) + QStringLiteral(" selected");
}

std::optional<QString> addButton(const ScanState& state) {
    if (!state.result() || state.findings().isEmpty()) return std::nullopt;
    return QStringLiteral("Add ") + sstd::plural(state.selected().size(), "item");
}

bool addEnabled(const ScanState& state) {
    return addButton(state) && !state.selected().isEmpty() && !state.aiRunning() && !state.finishing();
}

std::optional<QString> footerText(const ScanState& state) {
    if (!state.result()) return QStringLiteral("Stopping keeps whatever has been found so far.");
    return selectedCount(state);
}

}  // namespace ScanSheetText
