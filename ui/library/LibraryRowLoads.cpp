/*
 * Keeps, per record, what the list rows need from the store and asks for it when a row first wants
 * it. loaded() returns what the slot holds; a later answer fills the slot and emits loadedChanged,
 * after which the row can call loaded() again. Changing the query or the epoch sends no request by
 * itself: it changes the key, and the next loaded() sees the difference.
 */
#include "ui/library/LibraryRowLoads.h"

#include "ui/library/LibraryRowRules.h"

#include "records/CorvaneModels.h"
#include "state/library/LibraryStore.h"

#include <QPointer>

namespace {
// Enough for every row a window shows many times over; a long scroll
// through the whole library starts over rather than keeping every body.
constexpr qsizetype keptRows = 4000;
} // namespace

LibraryRowLoads::LibraryRowLoads(LibraryStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
}

QString LibraryRowLoads::bodyKey(const QString& recordID) const
{
    return recordID + QLatin1Char('|') + m_query + QLatin1Char('|') + QString::number(m_epoch);
}

void LibraryRowLoads::setQuery(const QString& query)
{
    m_query = query;
}

void LibraryRowLoads::setEpoch(int epoch)
{
    m_epoch = epoch;
}

LibraryRowLoads::Loaded LibraryRowLoads::loaded(const ArchivedEntry& entry)
{
    const ArchivedEmailRecord& record = entry.record;
    // The cache is emptied only with no request outstanding; otherwise answers on their way would
    // find no slot and be lost.
    if (m_slots.size() > keptRows && !m_slots.contains(record.id) && m_pending == 0)
        m_slots.clear();
    Slot& slot = m_slots[record.id];
    const QString key = bodyKey(record.id);
    if (slot.askedBodyKey != key) {
        // Noted before the request, so repaints during the wait do not ask again.
        slot.askedBodyKey = key;
        ++m_pending;
        QPointer<LibraryRowLoads> self(this);
        const QString id = record.id;
        m_store.indexedBody(record, [self, id, key, record, query = m_query](std::optional<QString> body) {
            if (!self)
                return;
            // Counted down before the staleness check, since an overtaken answer has also ended.
            // Skipping it would keep m_pending above zero and the cache from ever being emptied.
            --self->m_pending;
            auto it = self->m_slots.find(id);
            if (it == self->m_slots.end() || it->askedBodyKey != key)
                return;
            it->bodyKey = key;
            std::optional<QString> preview = LibraryRowRules::previewText(body);
            std::optional<SearchHighlight::Highlighted> snippet = LibraryRowRules::bodySnippet(query, record, body);
            // An unchanged answer causes no repaint, except the first: even an empty body must set
            // bodyAnswered.
            if (preview == it->loaded.preview && snippet == it->loaded.snippet && it->loaded.bodyAnswered)
                return;
            it->loaded.bodyAnswered = true;
            it->loaded.preview = std::move(preview);
            it->loaded.snippet = std::move(snippet);
            emit self->loadedChanged(id);
        });
    }
    if (!slot.ccAsked && LibraryRowRules::needsCcLoad(record)) {
        slot.ccAsked = true;
        ++m_pending;
        QPointer<LibraryRowLoads> self(this);
        const QString id = record.id;
        m_store.ccRecipients(record, entry.locationRootPath, [self, id](std::optional<QString> cc) {
            if (!self)
                return;
            --self->m_pending;
            auto it = self->m_slots.find(id);
            if (it == self->m_slots.end() || !cc)
                return;
            it->loaded.cc = cc;
            emit self->loadedChanged(id);
        });
    }
    return slot.loaded;
}
