/*
 * Presents chosen records of a shared scanned list as a list of its own. A read takes two steps,
 * from index to position and from position to record, and the iterator goes the same way through
 * at(). The shared pointer keeps the records alive while this object or a copy of it exists, so
 * references handed out point into the scanned list itself.
 */
#pragma once

#include "records/CorvaneModels.h"
#include "state/ScannedList.h"

#include <QList>

#include <iterator>

// The visible message list: positions into the scanned list it was built
// from, which it shares. Rebuilding it over a hundred thousand messages copies
// no record (a list of records would be tens of megabytes of fresh memory at
// every filter change).
class VisibleMessages {
public:
    VisibleMessages() = default;
    // Positions are taken unchecked: each must be a valid index into the list's messages. Their
    // order is the visible order, so {4, 1} gives size 2 with message 4 first and message 1
    // second.
    VisibleMessages(SharedScannedList list, QList<qsizetype> positions)
        : m_list(std::move(list))
        , m_positions(std::move(positions))
    {
    }

    qsizetype size() const { return m_positions.size(); }
    bool isEmpty() const { return m_positions.isEmpty(); }
    const MailMessageRecord& at(qsizetype i) const { return m_list->messages.at(m_positions.at(i)); }
    const MailMessageRecord& operator[](qsizetype i) const { return at(i); }
    // Needs a non-empty list, as position 0 is read without a check.
    const MailMessageRecord& first() const { return at(0); }
    const QList<qsizetype>& positions() const { return m_positions; }
    // The scanned list the positions point into.
    const SharedScannedList& source() const { return m_list; }

    // Copies the records out, which brings back the cost this class avoids; the result no longer
    // depends on the scanned list.
    QList<MailMessageRecord> toList() const
    {
        QList<MailMessageRecord> records;
        records.reserve(size());
        for (qsizetype position : m_positions)
            records.append(m_list->messages.at(position));
        return records;
    }

    // Compares record by record, not by position or source: lists built from two different scans
    // are equal when they show equal records in the same order. Equal lists cost a full pass.
    bool operator==(const VisibleMessages& other) const
    {
        if (size() != other.size())
            return false;
        for (qsizetype i = 0; i < size(); ++i)
            if (!(at(i) == other.at(i)))
                return false;
        return true;
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MailMessageRecord;
        using difference_type = qsizetype;
        using pointer = const MailMessageRecord*;
        using reference = const MailMessageRecord&;

        const_iterator() = default;
        // Keeps a pointer to the VisibleMessages, not a share of its scanned list, so an iterator
        // must not outlive the object it came from.
        const_iterator(const VisibleMessages* list, qsizetype i) : m_list(list), m_i(i) { }
        reference operator*() const { return m_list->at(m_i); }
        pointer operator->() const { return &m_list->at(m_i); }
        reference operator[](difference_type n) const { return m_list->at(m_i + n); }
        const_iterator& operator++() { ++m_i; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_i; return old; }
        const_iterator& operator--() { --m_i; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --m_i; return old; }
        const_iterator& operator+=(difference_type n) { m_i += n; return *this; }
        const_iterator& operator-=(difference_type n) { m_i -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_i - b.m_i; }
        // Looks at the index alone, so comparing or subtracting iterators means something only
        // within one list.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_i == b.m_i; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_i <=> b.m_i; }

    private:
        const VisibleMessages* m_list = nullptr;
        qsizetype m_i = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    SharedScannedList m_list = ScannedLists::empty();
    QList<qsizetype> m_positions;
};
