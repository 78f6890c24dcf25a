#pragma once

#include <QString>
#include <QTemporaryDir>

// A stand-in for "mail_worker.py": a small Python script written by the test
// and installed as the worker script for the length of the object, so the
// client's failure paths (hangs, crashes, garbage, partial replies) can be
// driven on purpose. The real interpreter runs it.
class FakeWorker {
public:
    explicit FakeWorker(const QString& pythonSource);
    ~FakeWorker();
    FakeWorker(const FakeWorker&) = delete;
    FakeWorker& operator=(const FakeWorker&) = delete;

    // A file inside the fake's own folder, for scripts that leave traces.
    QString pathFor(const QString& name) const;
    QString scriptPath() const { return m_script; }

private:
    QTemporaryDir m_folder;
    QString m_script;
};
