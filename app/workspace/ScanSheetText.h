#pragma once

#include "workspace/ScanState.h"

#include <optional>

// What the scan sheet says, read from its state alone: the header, the progress panel, the
// review card, the rows' marks and detail lines, and the footer. Counts are plain decimals.
namespace ScanSheetText {

QString title();
// "Looking through …" while scanning, "Found N item(s) under …" with the result.
QString headerSentence(const ScanState& state);
// The orange note of a stopped or capped scan; none otherwise.
std::optional<QString> note(const ScanState& state);

QString scanningLine(const ScanState& state);
QString countsLine(const ScanState& state);
// A single blank when there is no folder, so the line keeps its height.
QString folderLine(const ScanState& state);
// Shown while a stop has been asked for.
std::optional<QString> stoppingLine(const ScanState& state);

// The review card's text for its state; none for none.
std::optional<QString> reviewTitle(const ScanState& state);
std::optional<QString> reviewText(const ScanState& state);

// The section titles in their fixed order, as shown (upper case).
QString sectionTitle(ScanFindingKind kind);
QString sectionButton(const ScanState& state, const QList<ScanFinding>& section);

struct Marks {
    std::optional<QString> engineBadge;
    // The import will store the password: a user name and a secret, both non-empty.
    bool keyMark = false;
    bool aiBadge = false;
    std::optional<ScanAIVerdict> verdict;  // real or placeholder, for the scanners' findings only
};
Marks marks(const ScanFinding& finding);
QString keyMarkTooltip();
// The secret value itself is never shown.
QString detailText(const ScanFinding& finding);

// The footer: the cancel button's text ("Stop", "Skip" or "Done"), the selected count, and the
// Add button (absent without findings) with whether it can be pressed.
QString cancelButton(const ScanState& state);
bool cancelEnabled(const ScanState& state);
std::optional<QString> selectedCount(const ScanState& state);
std::optional<QString> addButton(const ScanState& state);
bool addEnabled(const ScanState& state);
std::optional<QString> footerText(const ScanState& state);

}  // namespace ScanSheetText
