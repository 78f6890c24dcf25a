/*
 * Writes a test's Python source into a temporary folder and has MailWorkerClient use it until
 * destruction; the override is shared, so fakes must not overlap.
 */
#include "support/FakeWorker.h"

#include "worker/MailWorkerClient.h"

#include <QFile>

FakeWorker::FakeWorker(const QString& pythonSource)
{
    m_script = m_folder.filePath(QStringLiteral("fake_worker.py"));
    QFile file(m_script);
    if (file.open(QIODevice::WriteOnly))
        file.write(pythonSource.toUtf8());
    MailWorkerClient::setWorkerScriptOverride(m_script);
}

FakeWorker::~FakeWorker()
{
    MailWorkerClient::setWorkerScriptOverride({});
}

QString FakeWorker::pathFor(const QString& name) const
{
    return m_folder.filePath(name);
}
