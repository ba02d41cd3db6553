#include "sidebar/ui/menus/ConnectionKindMenu.h"

#include "sidebar/ui/menus/ClosureMenuItem.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace ConnectionKindMenu {

namespace {

Item kindItem(ConnectionKind kind, std::optional<QString> title = std::nullopt) {
    return Item{kind, std::move(title), std::nullopt};
}

Entry submenu(const QString& title, const QString& symbol, QList<QList<Item>> groups) {
    Entry e;
    e.type = Entry::Type::submenu;
    e.title = title;
    e.symbol = symbol;
    e.groups = std::move(groups);
    return e;
}

// The symbol's image; its name stays on the action for whoever reads the menu.
void setKindMenuSymbol(QAction* action, const QString& name, const QMenu* menu) {
    action->setProperty("symbol", name);
    action->setIcon(SymbolCatalog::icon(name, 16, menu->palette().color(QPalette::WindowText)));
}

void addItem(QMenu* menu, const Item& item, Picker* picker) {
    const ConnectionKind kind = item.kind;
    auto* action = new ClosureMenuItem(
        label(item),
        [picker = QPointer<Picker>(picker), kind] {
            if (picker) Q_EMIT picker->picked(kind);
        },
        {}, menu);
    action->setData(storedForm(kind));
    if (item.symbol) setKindMenuSymbol(action, *item.symbol, menu);
    if (const auto reason = unavailableReason(kind)) action->setToolTip(*reason);
    menu->addAction(action);
}

}  // namespace

const QList<Entry>& entries() {
    using K = ConnectionKind;
    static const QList<Entry> list = [] {
        QList<Entry> out;
        out << submenu(QStringLiteral("Database"), QStringLiteral("cylinder.split.1x2"),
                       {{kindItem(K::postgres), kindItem(K::mysql), kindItem(K::sqlServer), kindItem(K::oracle)},
                        {kindItem(K::sqlite), kindItem(K::duckdb)},
                        {kindItem(K::clickhouse), kindItem(K::athena)},
                        {kindItem(K::dynamodb)}});
        Entry ssh;
        ssh.item = Item{K::ssh, QStringLiteral("SSH Server"), QStringLiteral("terminal")};
        out << ssh;
        out << submenu(
            QStringLiteral("File Server"), QStringLiteral("folder"),
            {{kindItem(K::sftp), kindItem(K::ftp), kindItem(K::webdav), kindItem(K::smb)}, {kindItem(K::localFolder)}});
        out << submenu(QStringLiteral("Cloud Storage"), QStringLiteral("cloud"),
                       {{kindItem(K::s3, QStringLiteral("Amazon S3 Bucket")),
                         kindItem(K::azureBlob, QStringLiteral("Azure Blob Container"))}});
        out << submenu(QStringLiteral("Source Control"), QStringLiteral("arrow.triangle.branch"),
                       {{kindItem(K::gitRepository, QStringLiteral("Git Repository")), kindItem(K::svnWorkingCopy)}});
        return out;
    }();
    return list;
}

QString unavailableNote(ConnectionKind kind) {
    // The chooser's suffix without its parentheses, as a line of its own.
    QString note = unavailableKindSuffix(kind);
    if (note.startsWith(QLatin1Char('(')) && note.endsWith(QLatin1Char(')'))) note = note.mid(1, note.size() - 2);
    if (!note.isEmpty()) note[0] = note[0].toUpper();
    return note;
}

std::optional<QString> unavailableReason(ConnectionKind kind) {
    const KindAvailability a = availability(kind);
    if (a.isAvailable) return std::nullopt;
    return a.reason.value_or(unavailableNote(kind));
}

QString label(const Item& item) {
    QString text = item.title.value_or(displayName(item.kind));
    if (unavailableReason(item.kind)) text += QLatin1Char('\t') + unavailableNote(item.kind);
    return text;
}

Picker* addEntries(QMenu* menu) {
    auto* picker = new Picker(menu);
    menu->setToolTipsVisible(true);
    for (const Entry& entry : entries()) {
        if (entry.type == Entry::Type::item) {
            addItem(menu, entry.item, picker);
            continue;
        }
        auto* sub = new QMenu(entry.title, menu);
        sub->setToolTipsVisible(true);
        setKindMenuSymbol(menu->addMenu(sub), entry.symbol, menu);
        bool first = true;
        for (const QList<Item>& group : entry.groups) {
            if (!first) sub->addSeparator();
            first = false;
            for (const Item& item : group) addItem(sub, item, picker);
        }
    }
    return picker;
}

EntriesMenu::EntriesMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("connectionKindMenu"));
    connect(addEntries(this), &Picker::picked, this, &EntriesMenu::picked);
}

EntriesMenu* connectionKindMenuEntries(QWidget* parent) { return new EntriesMenu(parent); }

}  // namespace ConnectionKindMenu

#include "moc_ConnectionKindMenu.cpp"
