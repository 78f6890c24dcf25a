#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "state/library/SearchHighlight.h"

#include <optional>

struct ArchivedEntry;
class LibraryStore;

// What the rows of the library list load lazily, only for rows that are
// painted: the body's preview line, during a search the window of the body
// around its hit and, where it may change the role badge, the Cc text. A row asks again when the search query or the body-index
// epoch changed; an answer for an older key never replaces a newer one.
class LibraryRowLoads final : public QObject {
    Q_OBJECT
public:
    explicit LibraryRowLoads(LibraryStore& store, QObject* parent = nullptr);

    struct Loaded {
        std::optional<QString> preview;
        std::optional<SearchHighlight::Highlighted> snippet;
        std::optional<QString> cc;
        // An answer for the body has come (for any query or epoch).
        bool bodyAnswered = false;
    };
    // What is known for the entry; asks the store for what is missing.
    Loaded loaded(const ArchivedEntry& entry);
    void setQuery(const QString& query);
    void setEpoch(int epoch);

signals:
    // Something new arrived for this record: its rows are painted again.
    void loadedChanged(const QString& recordID);

private:
    struct Slot {
        Loaded loaded;
        QString bodyKey;      // the key of the last answer
        QString askedBodyKey; // the key asked for last
        bool ccAsked = false;
    };
    QString bodyKey(const QString& recordID) const;

    LibraryStore& m_store;
    QString m_query;
    int m_epoch = 0;
    int m_pending = 0;
    QHash<QString, Slot> m_slots;
};
