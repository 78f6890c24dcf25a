#pragma once

#include "records/CorvaneModels.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

// Text typed into a field as an input method commits it: Chinese is not
// typed key by key.
inline void typeCommitted(QWidget* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
}

inline QSet<QString> subjectsOf(const QList<ArchivedEntry>& entries)
{
    QSet<QString> subjects;
    for (const ArchivedEntry& entry : entries)
        subjects.insert(entry.record.subject);
    return subjects;
}
