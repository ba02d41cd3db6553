#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class DefaultsSuite;

// The facts about this machine that fill an analytics session start, gathered once when the
// client is configured.
struct DeviceInfo {
    QString userAgent;
    std::optional<QString> appVersion;
    QString deviceType;
    QString deviceModel;
    QString deviceVersion;
    QString cpuArchitecture;
    std::optional<QString> countryCode;
    QString operatingSystem;
    QString screenResolution;
    QString language;
    QString timezone;

    // Where the facts come from.
    struct Sources {
        // Prefix of /sys and /etc ("" for the real ones).
        QString root;
        QString kernelRelease;  // uname -r
        QString machine;        // uname -m
        QString territoryCode;  // QLocale's code of the system locale's territory
        QStringList uiLanguages;
        // The primary screen's size in device-independent pixels and its ratio; none: no screen.
        std::optional<std::pair<QSize, double>> screen;
        QString timeZoneId;
        // The application's version texts (the project version and the build number).
        std::optional<QString> shortVersion;
        std::optional<QString> buildVersion;

        // The running system's. GUI thread (it asks for the primary screen).
        static Sources system();
    };

    static DeviceInfo gather(const Sources& sources);
    static DeviceInfo current() { return gather(Sources::system()); }

    // The rules, each on its own.
    static QString versionOfKernel(const QString& release);  // "6.1.0-18-amd64" → "6.1.0"
    static std::optional<QString> appVersionText(const std::optional<QString>& shortVersion,
                                                 const std::optional<QString>& buildVersion);
    static std::optional<QString> countryCodeOf(const QString& territoryCode);
    static QString languageOf(const QStringList& preferred);
    static QString screenText(const std::optional<std::pair<QSize, double>>& screen);
};

// The analytics user id and the admin-device flag, kept in the analytics defaults store.
namespace AnalyticsIdentity {

inline constexpr const char* userIdDefaultsKey = "AnalyticsService_UserId";
inline constexpr const char* adminDeviceDefaultsKey = "analytics.adminDevice";

// The stored id; a missing, empty or non-text one is replaced by a new one, which is stored.
QString storedUserId(DefaultsSuite& store);
// Makes a new id and stores it (resetUserId's store write).
QString storeNewUserId(DefaultsSuite& store);
void storeUserId(DefaultsSuite& store, const QString& id);
bool isAdminDevice(DefaultsSuite& store);
// Writes true unless it already reads true.
void markAdminDevice(DefaultsSuite& store);

// A new random id in its 36-character upper-case form.
QString newId();

}  // namespace AnalyticsIdentity
