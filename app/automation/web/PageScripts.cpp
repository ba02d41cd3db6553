#include "automation/web/PageScripts.h"

#include <QFile>
#include <QRegularExpression>

// Outside any namespace: the macro declares the resource's registration function here.
static void initWebPageScriptResources() {
    // The resources sit in a static library: registered by hand, once.
    static const bool done = [] {
        Q_INIT_RESOURCE(WebPageScripts);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString kPageRelayPrefix = QStringLiteral("orvel-console: ");
// The relay cuts a message to this many characters; a forged line is held to the same.
constexpr int kPageRelayTextLimit = 4000;

QString loadPageScript(const QString& path) {
    initWebPageScriptResources();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

namespace PageScripts {

const QString& helperScript() {
    static const QString script = loadPageScript(QStringLiteral(":/automation/page_helper.js"));
    return script;
}

const QString& relayScript() {
    static const QString script = loadPageScript(QStringLiteral(":/automation/console_relay.js"));
    return script;
}

std::optional<QString> callSource(const QString& body, const nlohmann::ordered_json& args) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!args.is_object()) return std::nullopt;
    QString bindings;
    for (const auto& [key, value] : args.items()) {
        const QString k = QString::fromStdString(key);
        if (!name.match(k).hasMatch() || k == QLatin1String("__orvelArgs")) return std::nullopt;
        bindings += QStringLiteral("const ") + k + QStringLiteral(" = __orvelArgs[") +
                    QString::fromStdString(nlohmann::json(key).dump()) + QStringLiteral("];\n");
    }
    // ASCII-only JSON: every character outside it is a \u escape, which the script reads back as
    // the same text; invalid UTF-8 (none can come from a QString) would become U+FFFD.
    const std::string literal = args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return QStringLiteral("(function () {\n'use strict';\nif (typeof globalThis.__orvel === 'undefined') {\n") +
           helperScript() + QStringLiteral("\n}\nconst __orvelArgs = ") + QString::fromStdString(literal) +
           QStringLiteral(";\n") + bindings + body + QStringLiteral("\n})()");
}

std::optional<ConsoleMessage> relayMessage(const QString& consoleLine) {
    if (!consoleLine.startsWith(kPageRelayPrefix)) return std::nullopt;
    const auto body = nlohmann::json::parse(consoleLine.mid(kPageRelayPrefix.size()).toStdString(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    ConsoleMessage m{QStringLiteral("log"), QString()};
    if (auto it = body.find("level"); it != body.end() && it->is_string())
        m.level = QString::fromStdString(it->get<std::string>());
    if (auto it = body.find("text"); it != body.end() && it->is_string())
        m.text = QString::fromStdString(it->get<std::string>()).left(kPageRelayTextLimit);
    return m;
}

}  // namespace PageScripts
