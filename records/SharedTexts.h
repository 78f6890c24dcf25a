#pragma once

#include <QSet>
#include <QString>

#include <optional>

// One copy of each repeated text (a sender, a mailbox, an account) among the
// records a decoder reads in one batch: a large list holds the same few texts
// tens of thousands of times.
class SharedTexts {
public:
    void share(QString& text)
    {
        const auto found = m_seen.constFind(text);
        if (found != m_seen.cend())
            text = *found;
        else
            m_seen.insert(text);
    }
    void share(std::optional<QString>& text)
    {
        if (text)
            share(*text);
    }

private:
    QSet<QString> m_seen;
};
