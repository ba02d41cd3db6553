/*
 * Builds the path of a day's transcript and hands the first target that exists, the file or else
 * its folder, to an opener that can be swapped for the whole process, as can the alert.
 */
#include "automation/ui/log/CommandTranscript.h"

#include "automation/exec/CommandTranscript.h"
#include "automation/ui/log/CommandTranscriptTesting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

std::function<bool(const QUrl&)> g_transcriptOpener;
std::function<void()> g_transcriptAlert;

bool openTranscriptUrl(const QUrl& url) {
    // An empty function object means that none was set, which leads to the real desktop call.
    return g_transcriptOpener ? g_transcriptOpener(url) : QDesktopServices::openUrl(url);
}

}  // namespace

namespace CommandTranscriptTesting {
void setOpener(std::function<bool(const QUrl&)> opener) { g_transcriptOpener = std::move(opener); }
void setAlert(std::function<void()> alert) { g_transcriptAlert = std::move(alert); }
}  // namespace CommandTranscriptTesting

namespace CommandTranscript {

QString folder() { return directory(); }

QString fileFor(const QDateTime& at) { return directory() + QLatin1Char('/') + fileName(at); }

void open(const QDateTime& forDayOf) {
    const QFileInfo file(fileFor(forDayOf));
    // A folder bearing the file's name fails this test just as a missing file does, and both go on
    // to the folder step.
    if (file.isFile()) {
        openTranscriptUrl(QUrl::fromLocalFile(file.filePath()));
        return;
    }
    const QFileInfo dir(folder());
    if (dir.isDir()) {
        openTranscriptUrl(QUrl::fromLocalFile(dir.filePath()));
        return;
    }
    if (g_transcriptAlert)
        g_transcriptAlert();
    else
        QApplication::beep();
}

}  // namespace CommandTranscript
