#pragma once

#include "ui/mainwindow/MainContentMode.h"

#include <QList>

#include <functional>
#include <map>

class ContentView;
class QWidget;

// The window's pages by MainContentMode: how each is made and laid out. The
// window builds every registered page once and switches between them; a new
// page registers itself here instead of adding a member and a case to the
// window (ContentViewPages.cpp holds the table).
class PageRegistry {
public:
    enum class Layout {
        // The right pane of the two-pane split beside the sidebar. These
        // pages stay alive behind one another, so a page keeps its search,
        // selection and scroll position while another one shows.
        besideSidebar,
        // A split view of its own (the widget made is a QSplitter) whose first
        // column becomes the sidebar.
        ownColumns,
    };
    struct Entry {
        Layout layout = Layout::besideSidebar;
        std::function<QWidget*(ContentView&)> make;
        // ownColumns: the sidebar's minimum and maximum width, and the widths
        // the columns start with, the sidebar's first (the last column takes
        // what is left).
        int sidebarMinWidth = 0;
        int sidebarMaxWidth = 0;
        QList<int> columnWidths;
    };

    void add(MainContentMode mode, Entry entry) { m_entries[mode] = std::move(entry); }
    // Takes every entry of another table, over this one's entry for the same
    // mode.
    void merge(const PageRegistry& other)
    {
        for (const auto& [mode, entry] : other.m_entries)
            m_entries[mode] = entry;
    }

    const Entry* find(MainContentMode mode) const
    {
        const auto it = m_entries.find(mode);
        return it == m_entries.end() ? nullptr : &it->second;
    }

private:
    std::map<MainContentMode, Entry> m_entries;
};
