/*
 * Builds a sheet with a fixed header, an advice text, a status line and a list, and keeps the last
 * two in step with the overview store. The constructor lays out the widgets once, so the title,
 * account name and advice keep the values they had at that time. The status text and the rows are
 * both taken from the same listing in apply, which runs once at the end of construction and again
 * on each partialMessagesChanged. Closing is left to the owner, who is told through
 * closeRequested.
 */
#include "ui/overview/PartialMessagesSheet.h"

#include "ui/kit/Keyboard.h"
#include "ui/kit/RowDelegate.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"

#include "platform/MailApplication.h"
#include "state/overview/OverviewStore.h"
#include "state/overview/PartialMessagesModel.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

PartialMessagesSheet::PartialMessagesSheet(OverviewStore& store, const QString& accountTitle, int year, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("partialMessagesSheet"));
    setMinimumSize(560, 460);
    auto* column = Widgets::column(0, this);
    Widgets::setPadding(column, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, 18, 14, 18, 14);
    auto* titles = Widgets::column(3);
    auto* title = Widgets::label(PartialMessagesTexts::title(year), "headline");
    title->setObjectName(QStringLiteral("partialMessagesTitle"));
    titles->addWidget(title);
    auto* account = Widgets::label(accountTitle, "caption", "secondary");
    Widgets::setMiddleElided(account);
    titles->addWidget(account);
    header->addLayout(titles, 1);
    auto* close = new WindowCloseButton;
    close->setObjectName(QStringLiteral("partialMessagesClose"));
    connect(close, &QAbstractButton::clicked, this, &PartialMessagesSheet::closeRequested);
    // Escape ends in the same signal as the close button, so the owner has one way of closing to
    // handle.
    Keyboard::closeOnEscape(this, [this] { emit closeRequested(); });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(Widgets::divider());

    auto* texts = Widgets::column(Style::Space::s);
    Widgets::setPadding(texts, 18, Style::Space::m, 18, Style::Space::s);
    auto* wayOut = Widgets::label(PartialMessagesTexts::wayOut(Platform::hasMailApplication()), "callout", "secondary");
    wayOut->setObjectName(QStringLiteral("partialMessagesWayOut"));
    wayOut->setWordWrap(true);
    texts->addWidget(wayOut);
    m_status = Widgets::label({}, "caption", "secondary");
    m_status->setObjectName(QStringLiteral("partialMessagesStatus"));
    m_status->setWordWrap(true);
    texts->addWidget(m_status);
    column->addLayout(texts);

    m_rows = new PartialMessagesModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("partialMessagesList"));
    m_list->setModel(m_rows);
    // A view does not take ownership of its delegate, so the list is given as the parent and
    // deletes it.
    m_list->setItemDelegate(new RowDelegate({.title = Qt::DisplayRole,
                                             .subtitle = PartialMessagesModel::SubtitleRole,
                                             .trailing = PartialMessagesModel::DateRole,
                                             .symbol = PartialMessagesModel::SymbolRole},
                                            m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_list, 1);

    connect(&m_store, &OverviewStore::partialMessagesChanged, this, &PartialMessagesSheet::apply);
    // The signal reports later changes only; without this first call the sheet would open with an
    // empty status and no rows. It must come after m_status and m_rows are created.
    apply();
}

void PartialMessagesSheet::apply()
{
    // Status and rows are filled from one reference in one pass, so the text cannot describe a
    // different listing than the rows.
    const PartialMessageListing& listing = m_store.partialMessages();
    m_status->setText(PartialMessagesTexts::status(listing));
    m_rows->setListing(listing);
}
