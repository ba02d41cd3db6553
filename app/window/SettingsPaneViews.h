#pragma once

// The settings window's panes whose views live with the window: Shortcuts, over the window's
// recorders and menu bar, and Automation, over the automation settings and the window's state.
void registerSettingsPaneViews();
