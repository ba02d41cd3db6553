#pragma once

#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/archive/SampleLibrary.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <memory>
#include <nlohmann/json.hpp>

namespace sampletest {

inline QString freshDir(const QString& what) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QLatin1Char('/') + what + QLatin1Char('-') +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir;
}

// A data file in the shipped layout: the named samples configured at the host, the others
// with an empty host. Passwords as given, else the shipped ones.
inline QString writeSettings(const QStringList& configured, const QString& host = QStringLiteral("127.0.0.1"),
                             const QMap<QString, QString>& passwords = {}) {
    QFile shipped(qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/resources/sample-library.json"));
    EXPECT_TRUE(shipped.open(QIODevice::ReadOnly)) << "shipped sample-library.json not found";
    nlohmann::json root = nlohmann::json::parse(shipped.readAll().toStdString());
    for (const QString& key : SampleLibrary::settingsKeys()) {
        auto& entry = root[key.toStdString()];
        entry["host"] = configured.contains(key) ? host.toStdString() : std::string();
        if (passwords.contains(key)) entry["password"] = passwords.value(key).toStdString();
    }
    const QString path = freshDir(QStringLiteral("settings")) + QStringLiteral("/sample-library.json");
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(root.dump(2)));
    return path;
}

// A defaults suite and a cloud store of their own, so each test starts with the flag unset.
struct Prefs {
    QString dir = freshDir(QStringLiteral("prefs"));
    DefaultsSuite suite{dir + QStringLiteral("/defaults.json")};
    CloudKeyValueStore cloud{dir + QStringLiteral("/cloud.json")};
    OrvelPreferences prefs{suite, &cloud};
    bool flagInSuite() const { return suite.boolValue(QStringLiteral("hasInstalledSamples")); }
    bool flagInCloud() const { return cloud.boolValue(QStringLiteral("hasInstalledSamples")); }
};

// Runs the start-up task and waits for its end on the main thread.
inline SampleLibrary::LaunchOutcome launch(ModelContainer* container, bool ephemeral, OrvelPreferences& prefs) {
    std::optional<SampleLibrary::LaunchOutcome> out;
    SampleLibrary::installAtLaunch(container, ephemeral, prefs,
                                   [&](const SampleLibrary::LaunchOutcome& o) { out = o; });
    const QDeadlineTimer deadline(30000);
    while (!out && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(out.has_value()) << "the start-up task did not come back";
    return out.value_or(SampleLibrary::LaunchOutcome{});
}

inline QUuid connectionID(int n) { return QUuid(QStringLiteral("A1B2C3D4-000%1-4A00-8000-4F5256454C41").arg(n)); }
inline QUuid credentialID(int n) { return QUuid(QStringLiteral("A1B2C3D4-000%1-4A00-8000-4F5256454C42").arg(n)); }

}  // namespace sampletest
