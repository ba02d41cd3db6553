#include "shell/TabLayout.h"

#include <algorithm>
#include <cmath>

namespace TabLayout {

double available(double W, double homeWidth, double pad) {
    const double a = W - (homeWidth + pad + sidebarButtonWidth + tabGap + tabGap + trailingPad);
    return std::max(a, 0.0);
}

Result layoutTabs(double W, const QList<QUuid>& tabs, const std::optional<QUuid>& activeID, double homeWidth,
                  double pad) {
    Result result;
    const qsizetype n = tabs.size();
    if (n == 0) return result;
    const double A = available(W, homeWidth, pad);
    const double per = (A - tabGap * double(n)) / double(n);
    if (per >= minTabWidth) {
        result.visible = tabs;
        result.tabWidth = std::min(per, maxTabWidth);
        return result;
    }
    // Room for the overflow menu and its gap.
    const double R = A - (overflowMenuWidth + tabGap);
    qsizetype k = qsizetype(std::trunc((R + tabGap) / (minTabWidth + tabGap)));
    k = std::clamp<qsizetype>(k, 1, n);
    result.visible = tabs.mid(0, k);
    // The active tab stays in view, in the last slot.
    if (activeID && tabs.contains(*activeID) && !result.visible.contains(*activeID)) result.visible.last() = *activeID;
    for (const QUuid& id : tabs)
        if (!result.visible.contains(id)) result.overflow.append(id);
    result.tabWidth = std::min((R - tabGap * double(k)) / double(k), maxTabWidth);
    return result;
}

double labelWidth(double tabWidth) { return std::max(tabWidth - tabChrome, 0.0); }

}  // namespace TabLayout
