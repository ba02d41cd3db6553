#pragma once

#include "ssh/SSHExec.h"

#include <QDateTime>
#include <QString>

class SerialQueue;

// The plain-text transcript of every command ssh.exec ran, with its output: one file per local
// day in "<logs>/Commands" (0700), each file 0600 and only ever appended to, kept 30 days.
namespace CommandTranscript {

inline constexpr int keepDays = 30;

QString directory();
// "yyyy-MM-dd.log" of the local date of `at`.
QString fileName(const QDateTime& at);

// One entry: header "=== <UTC start>  <caller>  <workspace>/<name>", "$ " and the command, each
// non-empty stream under its byte count, and the footer with the outcome and duration.
QString entryText(const QDateTime& startedAt, const QString& caller, const QString& connection,
                  const QString& workspace, const QString& command, const SSHExec::Output& output, qint64 durationMS);

// The one queue that appends and prunes ("orvel.command-transcript").
SerialQueue& queue();

// On the queue: appends the entry to the day file of `startedAt` in `folder`. Never through a
// link, never into a FIFO or device; a failure loses this entry only and is written to the debug
// log. The first call in the process then prunes the folder, whatever the append did.
void append(const QString& text, const QString& folder, const QDateTime& startedAt);

// Removes the .log entries of `folder` last modified more than `days` days ago (never what a link
// points to, never a folder); other names stay, and so do entries whose date cannot be read.
void pruneOldFiles(const QString& folder, int days);

// Builds the entry and queues its append; returns at once.
void record(const QDateTime& startedAt, const QString& caller, const QString& connection, const QString& workspace,
            const QString& command, const SSHExec::Output& output, qint64 durationMS);

}  // namespace CommandTranscript
