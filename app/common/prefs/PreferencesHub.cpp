/*
 * Raises preference notifications from one process-wide object; each post method just emits its
 * signal, with no key or value, so receivers must read the preferences again.
 */
#include "common/prefs/PreferencesHub.h"

#include <QCoreApplication>

PreferencesHub::PreferencesHub() {
    // Lives with the application object so it outlives any worker thread that made it.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
}

PreferencesHub& PreferencesHub::instance() {
    // Made once even when threads race here, and never deleted, so a post during process exit
    // still finds it.
    static PreferencesHub* const hub = new PreferencesHub;
    return *hub;
}

void PreferencesHub::postDidChange() { Q_EMIT orvelPreferencesDidChange(); }

void PreferencesHub::postDidChangeExternally() { Q_EMIT orvelPreferencesDidChangeExternally(); }

void PreferencesHub::postEditorPreferencesChanged() { Q_EMIT orvelEditorPreferencesChanged(); }

void PreferencesHub::postEditorGoToLine() { Q_EMIT orvelEditorGoToLine(); }

void PreferencesHub::postTerminalPreferencesChanged() { Q_EMIT orvelTerminalPreferencesChanged(); }

#include "moc_PreferencesHub.cpp"
