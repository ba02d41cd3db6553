#pragma once

#include <QUrl>

#include <functional>

// Stand-ins for the desktop's opener and the alert sound (none puts the real ones back).
namespace CommandTranscriptTesting {
void setOpener(std::function<bool(const QUrl&)> opener);
void setAlert(std::function<void()> alert);
}  // namespace CommandTranscriptTesting
