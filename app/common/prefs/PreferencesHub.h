#pragma once

#include <QObject>

// Process-wide notifications about preferences. Writers in any area post "did change" after they
// store a value; views and models that show a preference connect and read it again. Signals are
// raised on the posting thread; receivers that touch widgets use queued connections.
class PreferencesHub : public QObject {
    Q_OBJECT
public:
    static constexpr const char* didChangeName = "orvelPreferencesDidChange";
    static constexpr const char* didChangeExternallyName = "orvelPreferencesDidChangeExternally";
    static constexpr const char* editorPreferencesChangedName = "orvelEditorPreferencesChanged";
    static constexpr const char* editorGoToLineName = "orvelEditorGoToLine";
    static constexpr const char* terminalPreferencesChangedName = "orvelTerminalPreferencesChanged";

    static PreferencesHub& instance();

    void postDidChange();
    void postDidChangeExternally();
    void postEditorPreferencesChanged();
    void postEditorGoToLine();
    void postTerminalPreferencesChanged();

Q_SIGNALS:
    void orvelPreferencesDidChange();
    // Changes that arrived from the cloud store were copied into the suite.
    void orvelPreferencesDidChangeExternally();
    // The editor settings changed (View menu toggles, the settings' editor page): editor panes
    // apply them again and the View menu reads them again.
    void orvelEditorPreferencesChanged();
    // The person asked to go to a line: the editor panes on screen show their go-to-line field.
    void orvelEditorGoToLine();
    // A terminal preference (font size, theme, cursor style) changed: open terminals apply them.
    void orvelTerminalPreferencesChanged();

private:
    PreferencesHub();
};
