#pragma once

#include <QFileDevice>
#include <QProcess>
#include <QString>

// Chinese descriptions of the system's failures, for every text a user reads.
// Qt's own texts (errorString()) and strerror() are English on most systems,
// so they never reach a message; each function falls back to a generic Chinese
// text for anything it does not know.
namespace Platform {

// A short phrase without final punctuation, e.g. "磁盘空间已满". 0 or an
// unknown number gives a generic phrase carrying the number.
QString systemErrorText(int errorNumber);

// The errno value noted right after the failing call wins (it is the more
// precise); 0 means unknown and the kind of failure is described instead.
QString fileErrorText(QFileDevice::FileError error, int errorNumber = 0);
QString processErrorText(QProcess::ProcessError error, int errorNumber = 0);

// `sentence` followed by the reason as a second sentence, or `sentence` alone
// when the reason is unknown (errorNumber 0).
QString withSystemReason(const QString& sentence, int errorNumber);

// Why a file cannot be opened for reading, found by opening it again without
// blocking (a FIFO does not hang this). For the cases where Qt keeps the
// reason to itself; 0 when it opens now.
int readErrorNumber(const QString& path);

// Why `program` (an absolute path) cannot be executed; 0 when nothing is
// visibly wrong with it. QProcess reports only that a start failed.
int startErrorNumber(const QString& program);

// A file opened for reading that failed: an open failure is probed again
// (Qt may have closed things since), a failed read takes `errorNumber`.
QString readFailureText(const QFileDevice& file, int errorNumber);

// A QProcess that did not start: the probed reason for its program, else the
// process's error kind.
QString processStartFailureText(const QProcess& process);

// Makes the folder and its missing parents. 0 when the folder is there
// afterwards, else the errno of the step that failed (EEXIST when a file is
// in its place); QDir::mkpath keeps that to itself.
int makeFolders(const QString& path);

// The sentence shown when a file cannot be opened, in the system's wording:
// "未能打开文件“<name>”，因为它不存在。" and its siblings.
QString fileOpenFailureText(const QString& fileName, int errorNumber);

} // namespace Platform
