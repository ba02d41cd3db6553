#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QClipboard;
class WorkspaceSecret;

// Copies of secret values: the text goes on the clipboard marked as concealed for clipboard
// managers, and is cleared after a delay unless something else was copied meanwhile. Qt keeps
// no change count, so one is kept here from the clipboard's change signal. GUI thread only.
class SecretClipboard : public QObject {
    Q_OBJECT
public:
    static constexpr int clearDelaySeconds = 90;
    // The hint text of copy buttons, filled with the delay.
    static constexpr const char* copyHelp = "Copy value to the clipboard (cleared after %1 seconds)";
    // The marker types: the desktop clipboard managers' hint, and the concealed type.
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";
    static constexpr const char* concealedType = "org.nspasteboard.ConcealedType";

    static SecretClipboard& shared();

    // How many times the clipboard changed since the first copy watched it.
    quint64 generation() const { return generation_; }

    // Puts `value` on `clipboard` and clears it `delaySeconds` later if nobody wrote since. The
    // empty text changes nothing.
    void copy(const QString& value, QClipboard* clipboard, int delaySeconds);

private:
    SecretClipboard() = default;
    void watch(QClipboard* clipboard);

    QClipboard* watched_ = nullptr;
    quint64 generation_ = 0;
};

void copySecretToPasteboard(const QString& value, QClipboard* clipboard,
                            int delaySeconds = SecretClipboard::clearDelaySeconds);

// Reads the secret's stored value off the GUI thread and copies it; `completion` hears, on the GUI
// thread, whether anything was copied (a missing or unreadable item copies nothing).
void copyWorkspaceSecretValue(WorkspaceSecret* secret, std::function<void(bool copied)> completion = {});
