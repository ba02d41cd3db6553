/*
 * Turns raw facts about the machine into the text fields of an analytics session start, and keeps
 * the analytics user id and admin flag in a defaults store. Sources::system() asks the kernel, Qt
 * and the build settings; gather() then derives the fields through the small static rules, reading
 * the hardware model and distribution name from files below the given root. Apart from those reads
 * gather() works from its argument alone, so a Sources filled by hand with another root gives a
 * repeatable result. The identity functions hold no state of their own and work on the store
 * passed in.
 */
#include "telemetry/analytics/DeviceInfo.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "telemetry/AnalyticsBuildSettings.h"

#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QTimeZone>
#include <QUuid>

#include <sys/utsname.h>

#include <cmath>

namespace {

constexpr qint64 kSmallFileBytes = 64 * 1024;

// Links are followed because /etc/os-release is commonly a symbolic link to the copy in /usr/lib.
std::optional<QString> readSmall(const QString& path) {
    return SafeFile::readUtf8(path, kSmallFileBytes, SafeFile::Links::follow);
}

// NAME and VERSION_ID of an os-release file, unquoted.
std::optional<QString> osReleaseName(const QString& root) {
    // The second path is tried only when the first cannot be read, not when the first lacks one of
    // the two keys.
    std::optional<QString> text = readSmall(root + QStringLiteral("/etc/os-release"));
    if (!text) text = readSmall(root + QStringLiteral("/usr/lib/os-release"));
    if (!text) return std::nullopt;
    QString name, version;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines without "=" and lines that begin with it, blank lines among them.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // The size check keeps a value that is one lone quote character from being paired with
        // itself.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Whole keys are compared, so PRETTY_NAME and VERSION do not count; if a key is repeated,
        // its last line wins.
        if (key == QLatin1String("NAME")) name = value;
        if (key == QLatin1String("VERSION_ID")) version = value;
    }
    // Both halves are needed: NAME="Debian GNU/Linux" and VERSION_ID="12" give "Debian GNU/Linux
    // 12". A rolling distribution without VERSION_ID gives none, and gather() falls back to the
    // kernel version.
    if (name.isEmpty() || version.isEmpty()) return std::nullopt;
    return name + QLatin1Char(' ') + version;
}

// ASCII only, unlike QChar::isLetter(), which also accepts letters of other scripts.
bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

DeviceInfo::Sources DeviceInfo::Sources::system() {
    Sources s;
    utsname u{};
    // If uname fails both texts stay empty; the kernel version then becomes "0.0.0" and the
    // architecture is left blank.
    if (::uname(&u) == 0) {
        s.kernelRelease = QString::fromUtf8(u.release);
        s.machine = QString::fromUtf8(u.machine);
    }
    const QLocale locale = QLocale::system();
    s.territoryCode = QLocale::territoryToCode(locale.territory());
    s.uiLanguages = locale.uiLanguages();
    // The cast gives null when there is no application object or only a QCoreApplication; the
    // screen then stays unset and is reported as "Unknown".
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen())
            s.screen = std::make_pair(screen->size(), screen->devicePixelRatio());
    s.timeZoneId = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // An empty build setting leaves its field unset, so appVersionText() does not write empty
    // parentheses.
    const QString version = QStringLiteral(ORVEL_ANALYTICS_VERSION);
    const QString build = QStringLiteral(ORVEL_ANALYTICS_BUILD);
    if (!version.isEmpty()) s.shortVersion = version;
    if (!build.isEmpty()) s.buildVersion = build;
    return s;
}

// Takes up to three leading number groups and fills the absent ones with 0: "6.8-rc1" becomes
// "6.8.0". A text that does not start with a digit gives "0.0.0".
QString DeviceInfo::versionOfKernel(const QString& release) {
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(release);
    if (!m.hasMatch()) return QStringLiteral("0.0.0");
    const auto part = [&](int i) { return m.captured(i).isEmpty() ? QStringLiteral("0") : m.captured(i); };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

// "1.4" and "210" give "1.4 (210)"; one text alone is returned as it is, and none when both are
// absent.
std::optional<QString> DeviceInfo::appVersionText(const std::optional<QString>& shortVersion,
                                                  const std::optional<QString>& buildVersion) {
    if (shortVersion && buildVersion) return *shortVersion + QStringLiteral(" (") + *buildVersion + QLatin1Char(')');
    if (shortVersion) return shortVersion;
    return buildVersion;
}

// Rejects an empty code and Qt's numeric region codes such as "419", which name no single country.
std::optional<QString> DeviceInfo::countryCodeOf(const QString& territoryCode) {
    if (territoryCode.size() != 2 || !isAsciiLetter(territoryCode[0]) || !isAsciiLetter(territoryCode[1]))
        return std::nullopt;
    return territoryCode.toUpper();
}

QString DeviceInfo::languageOf(const QStringList& preferred) {
    // value(0) yields an empty string for an empty list, which ends in the "en" default below.
    QString first = preferred.value(0);
    // The C locale names no language.
    if (first == QLatin1String("C") || first == QLatin1String("POSIX")) first.clear();
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = first.split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return QStringLiteral("en");
    // Looks past the language for the first two-letter piece, so a script subtag is skipped:
    // "zh-Hant-TW" becomes "zh-TW", and "zh-Hant" just "zh".
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& p = pieces[i];
        if (p.size() == 2 && p[0].isLetter() && p[1].isLetter())
            return pieces[0].toLower() + QLatin1Char('-') + p.toUpper();
    }
    return pieces[0].toLower().left(10);
}

QString DeviceInfo::screenText(const std::optional<std::pair<QSize, double>>& screen) {
    if (!screen) return QStringLiteral("Unknown");
    const auto [size, ratio] = *screen;
    // Back to physical pixels, cut rather than rounded: 1280x720 at ratio 1.5 gives "1920x1080",
    // and a width of 1463 at 1.75 (2560.25) gives 2560.
    const auto scaled = [&](int v) { return QString::number(qint64(std::trunc(double(v) * ratio))); };
    return scaled(size.width()) + QLatin1Char('x') + scaled(size.height());
}

DeviceInfo DeviceInfo::gather(const Sources& s) {
    DeviceInfo d;
    const QString kernel = versionOfKernel(s.kernelRelease);
    d.userAgent = QStringLiteral("Linux/") + kernel;
    d.appVersion = appVersionText(s.shortVersion, s.buildVersion);
    d.deviceType = QStringLiteral("Linux");
    // Machines without DMI data, such as many ARM boards, lack this file; a missing or blank name
    // becomes "Linux".
    const QString model =
        readSmall(s.root + QStringLiteral("/sys/class/dmi/id/product_name")).value_or(QString()).trimmed();
    d.deviceModel = model.isEmpty() ? QStringLiteral("Linux") : model;
    d.deviceVersion = osReleaseName(s.root).value_or(QStringLiteral("Linux ") + kernel);
    d.cpuArchitecture = s.machine;
    d.countryCode = countryCodeOf(s.territoryCode);
    d.operatingSystem = d.deviceVersion;
    d.screenResolution = screenText(s.screen);
    d.language = languageOf(s.uiLanguages);
    d.timezone = s.timeZoneId;
    return d;
}

namespace AnalyticsIdentity {

QString newId() { return uuidText(QUuid::createUuid()); }

QString storedUserId(DefaultsSuite& store) {
    const QString key = QLatin1String(userIdDefaultsKey);
    // The type check comes before toString(), which would otherwise turn a stored number into an
    // id. The first call on a store without a usable id writes one.
    const QVariant stored = store.object(key);
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()) return stored.toString();
    return storeNewUserId(store);
}

QString storeNewUserId(DefaultsSuite& store) {
    const QString id = newId();
    storeUserId(store, id);
    return id;
}

void storeUserId(DefaultsSuite& store, const QString& id) { store.setString(QLatin1String(userIdDefaultsKey), id); }

bool isAdminDevice(DefaultsSuite& store) { return store.boolValue(QLatin1String(adminDeviceDefaultsKey)); }

void markAdminDevice(DefaultsSuite& store) {
    // Reading first avoids another store write once the flag is set.
    if (!isAdminDevice(store)) store.setBool(QLatin1String(adminDeviceDefaultsKey), true);
}

}  // namespace AnalyticsIdentity
