#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class DefaultsSuite;
class QKeyEvent;

// The database tab's commands that the person can bind to keys of their own. Declaration order
// is the order of the conflict search and of the listing; stored as the case name.
enum class ShortcutAction {
    runQuery,
    refreshData,
    insertRow,
    applyChanges,
    previousResultSet,
    nextResultSet,
    toggleResultsMessages,
};

// A key combination. key is one of "return", "tab", "space", "delete", "left", "right", "up",
// "down", or one character as recorded (letters lower case); empty means no shortcut. The flags
// keep the stored names: command is Ctrl, option is Alt, control is Meta, shift is Shift.
struct KeyShortcut {
    QString key;
    bool command = false;
    bool option = false;
    bool control = false;
    bool shift = false;
    bool operator==(const KeyShortcut&) const = default;
};

namespace ShortcutActions {
const QList<ShortcutAction>& allCases();
QString rawValue(ShortcutAction action);
std::optional<ShortcutAction> fromRawValue(const QString& raw);
QString title(ShortcutAction action);
QString section(ShortcutAction action);
KeyShortcut defaultShortcut(ShortcutAction action);
}  // namespace ShortcutActions

struct ShortcutSection {
    QString title;
    QList<ShortcutAction> actions;
};

// The person's overrides on top of the built-in defaults, kept under "keyboard.shortcuts" of the
// app-group suite as a data value holding compact JSON: an array alternating an action's case
// name and its override {"key","command","option","control","shift"}. Loaded once when made;
// every change saves at once. Main thread only.
class ShortcutStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* storageKey = "keyboard.shortcuts";

    // Over the app-group suite, made on first use.
    static ShortcutStore& shared();
    explicit ShortcutStore(DefaultsSuite& suite, QObject* parent = nullptr);

    // The overrides alone.
    const QMap<ShortcutAction, KeyShortcut>& custom() const { return custom_; }

    KeyShortcut shortcut(ShortcutAction action) const;
    bool isCustomized(ShortcutAction action) const;
    // The default itself drops the override.
    void setShortcut(const KeyShortcut& shortcut, ShortcutAction action);
    void resetShortcut(ShortcutAction action);
    // An override with no key: the action has no shortcut.
    void clearShortcut(ShortcutAction action);
    void resetAll();
    void save();

    // Another action (not the edited one), in case order, whose effective shortcut is this one.
    std::optional<ShortcutAction> conflictingAction(const KeyShortcut& combination, ShortcutAction editing) const;
    static QList<ShortcutSection> sections();

    // "None" for no key, else the key sequence's native text ("Ctrl+Alt+N").
    static QString displayText(const KeyShortcut& shortcut);
    // None for no key or a key that is neither a key name nor one character.
    static std::optional<QKeySequence> keyEquivalent(const KeyShortcut& shortcut);
    // None without Ctrl, Alt or Meta held, or for a key that is no character worth binding.
    static std::optional<KeyShortcut> fromKeyEvent(const QKeyEvent& event);
    // The first combination of a menu item's (or any) key sequence.
    static std::optional<KeyShortcut> fromKeySequence(const QKeySequence& sequence);

    // The stored form. decode answers none for anything malformed, as a whole.
    static std::optional<QMap<ShortcutAction, KeyShortcut>> decode(const QByteArray& json);
    static QByteArray encode(const QMap<ShortcutAction, KeyShortcut>& overrides);

Q_SIGNALS:
    void customChanged();

private:
    void assign(const QMap<ShortcutAction, KeyShortcut>& overrides);

    DefaultsSuite& suite_;
    QMap<ShortcutAction, KeyShortcut> custom_;
};
