/*
 * Keeps one JSON file per process in a shared folder, plus a small text file with the time of the
 * latest launch. Collecting earlier markers goes through the whole folder, deletes what it takes,
 * and tells finished sessions from running ones by pid and start time together. The value helpers
 * at the end turn a collected marker into the reason and the rounded figures that are reported.
 */
#include "telemetry/sessions/SessionMarkerStore.h"

#include "common/Paths.h"
#include "common/SafeFile.h"
#include "telemetry/sessions/ProcessQueries.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

std::optional<SessionMarkerStore> SessionMarkerStore::defaultDirectory() {
    const QString dir = OrvelPaths::sessions();
    if (dir.isEmpty()) return std::nullopt;
    return SessionMarkerStore(dir);
}

QString SessionMarkerStore::markerPath(qint32 pid) const {
    return m_directory + QStringLiteral("/session-") + QString::number(pid) + QStringLiteral(".json");
}

QString SessionMarkerStore::lastLaunchPath() const { return m_directory + QStringLiteral("/last-launch"); }

bool SessionMarkerStore::write(const SessionMarker& marker, QString* error) const {
    if (!SafeFile::makePrivateFolder(m_directory)) {
        if (error) *error = QStringLiteral("cannot create ") + m_directory;
        return false;
    }
    return SafeFile::replacePrivate(markerPath(marker.pid), marker.encode(), error);
}

bool SessionMarkerStore::remove(qint32 pid, QString* error) const {
    QFile file(markerPath(pid));
    if (file.remove()) return true;
    if (error) *error = file.errorString();
    return false;
}

QList<SessionMarker> SessionMarkerStore::takePrevious() const {
    QList<SessionMarker> result;
    const QDir dir(m_directory);
    if (!dir.exists()) return result;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("session-")) || !name.endsWith(QLatin1String(".json"))) continue;
        const QString path = dir.filePath(name);
        // A link, FIFO or anything else that is no regular file is left alone: never read,
        // never judged, never deleted.
        const SafeFile::Read read = SafeFile::readOwn(path);
        if (read.passedBy()) continue;
        std::optional<SessionMarker> marker;
        if (read.ok()) marker = SessionMarker::decode(read.bytes);
        if (!marker) {
            QFile::remove(path);
            continue;
        }
        if (marker->pid > 0) {
            // A pid can be given to another process, so the start times must match as well. The
            // stored one has lost its fraction: a start at 10.7 s is kept as 10 s, a difference of
            // 700 ms, within the 2000 ms allowed. When no start time is found, the process counts
            // as gone.
            if (const auto running = ProcessQueries::processStartTime(marker->pid)) {
                const qint64 diff = std::llabs(running->toMSecsSinceEpoch() - marker->processStart.toMSecsSinceEpoch());
                if (diff < 2000) continue;  // still running: not ours to judge
            }
        }
        QFile::remove(path);
        result.append(*marker);
    }
    // reportUncleanPrevious takes the first entry for the latest run, so this order matters. Equal
    // beats keep the order in which the folder listed them.
    std::stable_sort(result.begin(), result.end(), [](const SessionMarker& a, const SessionMarker& b) {
        return a.lastBeat.toMSecsSinceEpoch() > b.lastBeat.toMSecsSinceEpoch();
    });
    return result;
}

QString SessionMarkerStore::launchText(double seconds) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    // A huge value in fixed notation does not fit the buffer: 1e300 needs 301 digits. It falls
    // back to the exponent form, which parseLaunchText also reads.
    if (r.ec != std::errc()) return QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

std::optional<double> SessionMarkerStore::parseLaunchText(const QByteArray& raw) {
    // Spaces, tabs and line breaks at both ends; the rest must be the number.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    qsizetype b = 0, e = raw.size();
    while (b < e && blank(raw[b])) ++b;
    while (e > b && blank(raw[e - 1])) --e;
    if (b == e) return std::nullopt;
    const std::string text(raw.constData() + b, size_t(e - b));
    // Plain strtod follows the process locale, and one with a decimal comma would stop reading
    // "12.5" at 12. The C locale is made once and kept for the life of the process.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!cLocale) return std::nullopt;
    char* end = nullptr;
    const double v = ::strtod_l(text.c_str(), &end, cLocale);
    // The number must reach the end of the text, so "12abc" is refused. So are "nan" and "1e999",
    // which reads as infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> SessionMarkerStore::recordLaunch(const QDateTime& now) const {
    std::optional<double> since;
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    // The old time is read before it is overwritten below. If it lies ahead of now, as after the
    // clock was set back, there is no answer, but the new time is still recorded.
    if (const SafeFile::Read previousText = SafeFile::readOwn(lastLaunchPath()); previousText.ok()) {
        if (const auto previous = parseLaunchText(previousText.bytes); previous && *previous <= nowSeconds)
            since = nowSeconds - *previous;
    }
    if (SafeFile::makePrivateFolder(m_directory))
        SafeFile::replacePrivate(lastLaunchPath(), launchText(nowSeconds).toUtf8(), nullptr);
    return since;
}

namespace SessionValues {

QString minutesText(double seconds) {
    double minutes = seconds / 60.0;
    // Written as a negation so that NaN also becomes 0. Both limits come before the integer cast.
    // 3599 seconds is 59.98 minutes and gives "59".
    if (!(minutes > 0)) minutes = 0;
    if (minutes > 100000) minutes = 100000;
    return QString::number(qint64(std::trunc(minutes)));
}

QString memoryBucket(qint64 mb) {
    if (mb < 250) return QStringLiteral("<250");
    if (mb < 500) return QStringLiteral("250-500");
    if (mb < 1000) return QStringLiteral("500-1000");
    if (mb < 2000) return QStringLiteral("1000-2000");
    if (mb < 4000) return QStringLiteral("2000-4000");
    return QStringLiteral("4000+");
}

QString uncleanReason(const SessionMarker& m, int crashState, const std::optional<QDateTime>& bootTime) {
    // The first match wins, so a crash outranks everything else. An unknown crash state is looked
    // at late, since the marker and the boot time can still explain the end: a last beat at 10:00
    // and a boot at 10:05 give "system-restart" even with state 2.
    if (crashState == 1) return QStringLiteral("crashed");
    if (m.hungSince) return QStringLiteral("hung");
    if (m.powerOff) return QStringLiteral("system-shutdown");
    if (bootTime && bootTime->toMSecsSinceEpoch() > m.lastBeat.toMSecsSinceEpoch())
        return QStringLiteral("system-restart");
    if (crashState == 2) return QStringLiteral("unknown");
    return QStringLiteral("killed");
}

QMap<QString, QString> uncleanParameters(const SessionMarker& m, int crashState,
                                         const std::optional<QDateTime>& bootTime) {
    QMap<QString, QString> p;
    p.insert(QStringLiteral("Reason"), uncleanReason(m, crashState, bootTime));
    p.insert(QStringLiteral("PrevVersion"), m.version);
    p.insert(QStringLiteral("Minutes"),
             minutesText(double(m.lastBeat.toMSecsSinceEpoch() - m.start.toMSecsSinceEpoch()) / 1000.0));
    for (const char* name : {"Connected", "QueriesSucceeded", "QueriesFailed", "UIHangs"}) {
        const QString key = QString::fromLatin1(name);
        // A counter never raised is missing from the map and is reported as 0, so these keys are
        // in every report.
        p.insert(key, QString::number(m.counters.value(key, 0)));
    }
    if (m.peakMemoryMB) p.insert(QStringLiteral("PeakMemoryMB"), memoryBucket(*m.peakMemoryMB));
    return p;
}

}  // namespace SessionValues
