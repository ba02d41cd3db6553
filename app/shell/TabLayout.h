#pragma once

#include <QList>
#include <QUuid>

#include <optional>

// Which connection tabs the bar shows, which go to the overflow menu and how wide each shown tab
// is. Pure: no widgets, so the bar and its tests share it.
namespace TabLayout {

// Before the sidebar button. macOS keeps room for its window buttons; here the title bar is
// native and the bar only needs a margin.
inline constexpr double macLeadingPad = 78;
inline constexpr double leadingPad = 8;
inline constexpr double homeTabStartWidth = 80;
inline constexpr double maxTabWidth = 240;
inline constexpr double minTabWidth = 165;
inline constexpr double tabGap = 4;
inline constexpr double sidebarButtonWidth = 28;
inline constexpr double trailingPad = 8;
inline constexpr double overflowMenuWidth = 34;
// The chrome's horizontal padding around a tab's label.
inline constexpr double tabChrome = 22;

struct Result {
    QList<QUuid> visible;
    QList<QUuid> overflow;
    double tabWidth = maxTabWidth;
    bool operator==(const Result&) const = default;
};

// The width left for the connection tabs in a bar of width W, never below 0.
double available(double W, double homeWidth, double pad = leadingPad);

Result layoutTabs(double W, const QList<QUuid>& tabs, const std::optional<QUuid>& activeID, double homeWidth,
                  double pad = leadingPad);

// The label inside a tab of that width; 0 when the chrome alone is wider.
double labelWidth(double tabWidth);

}  // namespace TabLayout
