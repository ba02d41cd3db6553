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

    static PreferencesHub& instance();

    void postDidChange();
    void postDidChangeExternally();

Q_SIGNALS:
    void orvelPreferencesDidChange();
    // Changes that arrived from the cloud store were copied into the suite.
    void orvelPreferencesDidChangeExternally();

private:
    PreferencesHub();
};
