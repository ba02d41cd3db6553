#pragma once

#include <QString>

#include <functional>

// What is asked before the app quits: the comparison and merge windows may veto, then unsaved
// documents and running transfers are counted into one warning. No widgets here; the alert is
// shown by the app.
namespace QuitCheck {

inline constexpr const char* title = "Quit Orvel?";
inline constexpr const char* cancelLabel = "Cancel";
inline constexpr const char* quitLabel = "Quit Anyway";

// The alert's informative text for D unsaved documents and T running transfers; empty when both
// are 0 (nothing to ask).
QString informativeText(int documents, int transfers);

// The windows that can refuse a quit, asked in this order; an empty entry agrees.
struct Vetoes {
    std::function<bool()> compare;
    std::function<bool()> merge;
};

// True when every veto agrees; a refusal by the first leaves the second unasked.
bool windowsAgree(const Vetoes& vetoes);

}  // namespace QuitCheck
