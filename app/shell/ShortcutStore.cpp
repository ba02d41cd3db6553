#include "shell/ShortcutStore.h"

#include "common/prefs/DefaultsSuite.h"

#include <QKeyEvent>

#include <nlohmann/json.hpp>

namespace {

struct ShortcutActionRow {
    ShortcutAction action;
    const char* raw;
    const char* title;
    KeyShortcut shortcut;
};

const QList<ShortcutActionRow>& shortcutActionRows() {
    static const QList<ShortcutActionRow> rows = {
        {ShortcutAction::runQuery, "runQuery", "Run Query", {QStringLiteral("return"), true, false, false, false}},
        {ShortcutAction::refreshData, "refreshData", "Refresh Data", {QStringLiteral("r"), true, false, false, false}},
        {ShortcutAction::insertRow, "insertRow", "Insert Row", {QStringLiteral("n"), true, true, false, false}},
        {ShortcutAction::applyChanges,
         "applyChanges",
         "Apply Pending Changes",
         {QStringLiteral("a"), true, true, false, false}},
        {ShortcutAction::previousResultSet,
         "previousResultSet",
         "Previous Result Set",
         {QStringLiteral("left"), true, true, false, false}},
        {ShortcutAction::nextResultSet,
         "nextResultSet",
         "Next Result Set",
         {QStringLiteral("right"), true, true, false, false}},
        {ShortcutAction::toggleResultsMessages,
         "toggleResultsMessages",
         "Toggle Results / Messages",
         {QStringLiteral("m"), true, true, false, false}},
    };
    return rows;
}

const ShortcutActionRow& shortcutRow(ShortcutAction action) { return shortcutActionRows().at(int(action)); }

// The named keys and their Qt keys; the first Qt key of a name is the one a sequence gets.
struct NamedShortcutKey {
    const char* name;
    Qt::Key key;
};

const QList<NamedShortcutKey>& namedShortcutKeys() {
    static const QList<NamedShortcutKey> keys = {
        {"return", Qt::Key_Return}, {"return", Qt::Key_Enter}, {"tab", Qt::Key_Tab},
        {"tab", Qt::Key_Backtab},   {"space", Qt::Key_Space},  {"delete", Qt::Key_Backspace},
        {"delete", Qt::Key_Delete}, {"left", Qt::Key_Left},    {"right", Qt::Key_Right},
        {"up", Qt::Key_Up},         {"down", Qt::Key_Down},
    };
    return keys;
}

std::optional<QString> shortcutKeyName(int key, bool fromMenu) {
    for (const NamedShortcutKey& named : namedShortcutKeys()) {
        // A key press of Delete is no "delete" (that is Backspace's name); a menu's Delete is.
        if (!fromMenu && named.key == Qt::Key_Delete) continue;
        if (named.key == key) return QString::fromLatin1(named.name);
    }
    return std::nullopt;
}

// The lower-cased character of a Qt key that stands for one: a letter, a number, a punctuation
// mark or a symbol.
std::optional<QString> shortcutKeyCharacter(int key) {
    if (key <= 0 || key >= Qt::Key_Escape || key == Qt::Key_unknown) return std::nullopt;
    const char32_t scalar = char32_t(key);
    const QString text = QString::fromUcs4(&scalar, 1).toLower();
    if (text.isEmpty()) return std::nullopt;
    const char32_t lower = text.toUcs4().value(0);
    if (QChar::isLetter(lower) || QChar::isNumber(lower) || QChar::isPunct(lower) || QChar::isSymbol(lower))
        return text;
    return std::nullopt;
}

bool isSingleScalar(const QString& text) { return text.toUcs4().size() == 1; }

}  // namespace

namespace ShortcutActions {

const QList<ShortcutAction>& allCases() {
    static const QList<ShortcutAction> all = [] {
        QList<ShortcutAction> list;
        for (const auto& row : shortcutActionRows()) list.append(row.action);
        return list;
    }();
    return all;
}

QString rawValue(ShortcutAction action) { return QString::fromLatin1(shortcutRow(action).raw); }

std::optional<ShortcutAction> fromRawValue(const QString& raw) {
    for (const auto& row : shortcutActionRows())
        if (raw == QLatin1String(row.raw)) return row.action;
    return std::nullopt;
}

QString title(ShortcutAction action) { return QString::fromLatin1(shortcutRow(action).title); }

QString section(ShortcutAction) { return QStringLiteral("Database Tab"); }

KeyShortcut defaultShortcut(ShortcutAction action) { return shortcutRow(action).shortcut; }

}  // namespace ShortcutActions

ShortcutStore& ShortcutStore::shared() {
    static ShortcutStore* const store = new ShortcutStore(appGroupDefaults());
    return *store;
}

ShortcutStore::ShortcutStore(DefaultsSuite& suite, QObject* parent) : QObject(parent), suite_(suite) {
    // Anything malformed is ignored as a whole and left stored until the next change.
    if (const auto bytes = suite_.data(QString::fromLatin1(storageKey))) {
        if (auto decoded = decode(*bytes)) custom_ = std::move(*decoded);
    }
}

KeyShortcut ShortcutStore::shortcut(ShortcutAction action) const {
    const auto at = custom_.constFind(action);
    return at != custom_.constEnd() ? *at : ShortcutActions::defaultShortcut(action);
}

bool ShortcutStore::isCustomized(ShortcutAction action) const { return custom_.contains(action); }

void ShortcutStore::assign(const QMap<ShortcutAction, KeyShortcut>& overrides) {
    if (overrides == custom_) return;
    custom_ = overrides;
    Q_EMIT customChanged();
}

void ShortcutStore::setShortcut(const KeyShortcut& shortcut, ShortcutAction action) {
    auto next = custom_;
    if (shortcut == ShortcutActions::defaultShortcut(action))
        next.remove(action);
    else
        next.insert(action, shortcut);
    assign(next);
    save();
}

void ShortcutStore::resetShortcut(ShortcutAction action) {
    auto next = custom_;
    next.remove(action);
    assign(next);
    save();
}

void ShortcutStore::clearShortcut(ShortcutAction action) {
    auto next = custom_;
    next.insert(action, KeyShortcut{});
    assign(next);
    save();
}

void ShortcutStore::resetAll() {
    assign({});
    save();
}

void ShortcutStore::save() {
    const QString key = QString::fromLatin1(storageKey);
    if (custom_.isEmpty()) {
        suite_.remove(key);
        return;
    }
    const QByteArray bytes = encode(custom_);
    if (!bytes.isEmpty()) suite_.setData(key, bytes);
}

std::optional<ShortcutAction> ShortcutStore::conflictingAction(const KeyShortcut& combination,
                                                               ShortcutAction editing) const {
    if (combination.key.isEmpty()) return std::nullopt;
    for (ShortcutAction action : ShortcutActions::allCases()) {
        if (action == editing) continue;
        if (shortcut(action) == combination) return action;
    }
    return std::nullopt;
}

QList<ShortcutSection> ShortcutStore::sections() {
    QList<ShortcutSection> out;
    for (ShortcutAction action : ShortcutActions::allCases()) {
        const QString title = ShortcutActions::section(action);
        auto at = std::find_if(out.begin(), out.end(), [&](const ShortcutSection& s) { return s.title == title; });
        if (at == out.end())
            out.append({title, {action}});
        else
            at->actions.append(action);
    }
    return out;
}

QString ShortcutStore::displayText(const KeyShortcut& shortcut) {
    if (shortcut.key.isEmpty()) return QStringLiteral("None");
    if (const auto sequence = keyEquivalent(shortcut)) return sequence->toString(QKeySequence::NativeText);
    return shortcut.key;
}

std::optional<QKeySequence> ShortcutStore::keyEquivalent(const KeyShortcut& shortcut) {
    if (shortcut.key.isEmpty()) return std::nullopt;
    int key = 0;
    for (const NamedShortcutKey& named : namedShortcutKeys()) {
        if (shortcut.key == QLatin1String(named.name)) {
            key = named.key;
            break;
        }
    }
    if (!key) {
        if (!isSingleScalar(shortcut.key)) return std::nullopt;
        // Qt names a character's key by its upper-case form.
        const QString upper = shortcut.key.toUpper();
        key = isSingleScalar(upper) ? int(upper.toUcs4().at(0)) : int(shortcut.key.toUcs4().at(0));
    }
    Qt::KeyboardModifiers modifiers;
    if (shortcut.command) modifiers |= Qt::ControlModifier;
    if (shortcut.option) modifiers |= Qt::AltModifier;
    if (shortcut.control) modifiers |= Qt::MetaModifier;
    if (shortcut.shift) modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

std::optional<KeyShortcut> ShortcutStore::fromKeyEvent(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return std::nullopt;
    KeyShortcut out;
    if (auto name = shortcutKeyName(event.key(), false))
        out.key = *name;
    else if (auto character = shortcutKeyCharacter(event.key()))
        out.key = *character;
    else
        return std::nullopt;
    out.command = modifiers.testFlag(Qt::ControlModifier);
    out.option = modifiers.testFlag(Qt::AltModifier);
    out.control = modifiers.testFlag(Qt::MetaModifier);
    out.shift = modifiers.testFlag(Qt::ShiftModifier);
    return out;
}

std::optional<KeyShortcut> ShortcutStore::fromKeySequence(const QKeySequence& sequence) {
    if (sequence.isEmpty()) return std::nullopt;
    const QKeyCombination combination = sequence[0];
    KeyShortcut out;
    if (auto name = shortcutKeyName(combination.key(), true))
        out.key = *name;
    else if (auto character = shortcutKeyCharacter(combination.key()))
        out.key = *character;
    else
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    out.command = modifiers.testFlag(Qt::ControlModifier);
    out.option = modifiers.testFlag(Qt::AltModifier);
    out.control = modifiers.testFlag(Qt::MetaModifier);
    out.shift = modifiers.testFlag(Qt::ShiftModifier);
    return out;
}

std::optional<QMap<ShortcutAction, KeyShortcut>> ShortcutStore::decode(const QByteArray& json) {
    using Json = nlohmann::ordered_json;
    const Json parsed = Json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() % 2 != 0) return std::nullopt;
    QMap<ShortcutAction, KeyShortcut> out;
    for (size_t i = 0; i < parsed.size(); i += 2) {
        const Json& name = parsed[i];
        const Json& value = parsed[i + 1];
        if (!name.is_string() || !value.is_object()) return std::nullopt;
        const auto action = ShortcutActions::fromRawValue(QString::fromStdString(name.get<std::string>()));
        if (!action) return std::nullopt;
        const auto key = value.find("key");
        if (key == value.end() || !key->is_string()) return std::nullopt;
        KeyShortcut shortcut;
        shortcut.key = QString::fromStdString(key->get<std::string>());
        for (const auto& [field, target] : {std::pair<const char*, bool*>{"command", &shortcut.command},
                                            {"option", &shortcut.option},
                                            {"control", &shortcut.control},
                                            {"shift", &shortcut.shift}}) {
            const auto flag = value.find(field);
            if (flag == value.end() || !flag->is_boolean()) return std::nullopt;
            *target = flag->get<bool>();
        }
        // A repeated action: the later pair wins.
        out.insert(*action, shortcut);
    }
    return out;
}

QByteArray ShortcutStore::encode(const QMap<ShortcutAction, KeyShortcut>& overrides) {
    using Json = nlohmann::ordered_json;
    Json array = Json::array();
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        array.push_back(ShortcutActions::rawValue(it.key()).toStdString());
        Json value = Json::object();
        value["key"] = it->key.toStdString();
        value["command"] = it->command;
        value["option"] = it->option;
        value["control"] = it->control;
        value["shift"] = it->shift;
        array.push_back(std::move(value));
    }
    try {
        return QByteArray::fromStdString(array.dump());
    } catch (const Json::exception&) {
        // A key that is no valid UTF-8 cannot be written; the stored value stays as it was.
        return {};
    }
}

#include "moc_ShortcutStore.cpp"
