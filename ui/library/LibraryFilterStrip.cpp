/*
 * Shows the location and account filters as two pill buttons with menus and passes the user's
 * choice on. `refresh` reads index, filters and options from the model and rebuilds pills and
 * menus; a chosen menu item goes through the filter rules to `apply`, which writes to the store.
 * `apply` does not call `refresh` itself, so the pills show a new choice at the next `refresh`.
 * The pills sit side by side when their full titles fit and are stacked otherwise, which is
 * decided anew after each refresh and resize.
 */
#include "ui/library/LibraryFilterStrip.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "state/library/LibraryListModel.h"
#include "state/library/LibraryStore.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include <algorithm>

// The button's face is a row of labels in a layout instead of the button's own text. The title has
// the stretch, so it takes the spare width and gives way when room is short.
LibraryFilterPill::LibraryFilterPill(QWidget* parent)
    : QPushButton(parent)
{
    setProperty("twRole", QStringLiteral("filterPill"));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = Widgets::row(6, this);
    Widgets::setPadding(row, 9, 0, 9, 0);
    m_symbol = Widgets::symbol(QString(), 12, {}, this);
    m_title = Widgets::label(QString(), "caption", "", this);
    Widgets::setWeight(m_title, "medium");
    m_count = Widgets::label(QString(), "caption2", "secondary", this);
    row->addWidget(m_symbol);
    row->addWidget(m_title, 1);
    row->addWidget(m_count);
    row->addWidget(Widgets::symbol(QStringLiteral("chevron.up.chevron.down"), 9, Style::tertiaryText(), this));
    // Without this the labels would be the target of the mouse events over them, not the button
    // beneath.
    for (QLabel* label : {m_symbol, m_title, m_count})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The width at which the title shows uncut: margins, visible parts and the gaps between them.
// Margins of 9 and 9, spacing 6 and four parts of 12, 61, 20 and 9 give 18 + 102 + 18 = 138.
int LibraryFilterPill::fullWidth() const
{
    const QLayout* row = layout();
    const QMargins margins = row->contentsMargins();
    int width = margins.left() + margins.right();
    int shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* widget = row->itemAt(i)->widget();
        // `isHidden` asks whether the widget itself was hidden, so the sum is right even before
        // the window is shown, when `isVisible` would be false for all parts.
        if (!widget || widget->isHidden())
            continue;
        // The title is measured from the stored facts because the label is set to elide and should
        // not decide its own full width; one pixel is added as slack.
        width += widget == m_title ? m_title->fontMetrics().horizontalAdvance(m_facts.title) + 1
                                   : widget->sizeHint().width();
        ++shown;
    }
    return width + std::max(0, shown - 1) * row->spacing();
}

void LibraryFilterPill::setFacts(const LibraryFilterRules::PillFacts& facts)
{
    // Kept for `fullWidth`, which needs the whole title later.
    m_facts = facts;
    // The tint reaches the symbol just when the filter is active; an inactive pill is drawn in the
    // secondary colour whatever `warning` says.
    const QColor tint = facts.warning ? Style::orange() : Style::accent();
    Widgets::setSymbol(m_symbol, facts.symbol, 12, facts.active ? tint : Style::secondaryText());
    m_title->setText(facts.title);
    Widgets::setMiddleElided(m_title);
    Widgets::setTone(m_title, facts.active ? (facts.warning ? "warning" : "accent") : "");
    m_count->setText(facts.countText());
    setAccessibleName(facts.accessibleName());
    setProperty("twActive", facts.active);
    setProperty("twTone", facts.warning ? QStringLiteral("warning") : QString());
    Widgets::setFlag(this, "twActive", facts.active);
}

LibraryFilterStrip::LibraryFilterStrip(LibraryListModel& model, LibraryStore& store, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_store(store)
{
    setObjectName(QStringLiteral("libraryFilterStrip"));
    auto* row = Widgets::row(Style::Space::s, this);
    Widgets::setPadding(row, 14, 0, 14, 8);
    m_location = new LibraryFilterPill(this);
    m_location->setObjectName(QStringLiteral("libraryLocationPill"));
    m_location->setToolTip(L("筛选归档文件所在位置"));
    // `setMenu` does not take ownership, so the pill is made the menu's parent and deletes it.
    // With a menu set, pressing the pill opens it, so no click handler is connected.
    m_locationMenu = new QMenu(m_location);
    m_locationMenu->setObjectName(QStringLiteral("libraryLocationMenu"));
    m_location->setMenu(m_locationMenu);
    m_account = new LibraryFilterPill(this);
    m_account->setObjectName(QStringLiteral("libraryAccountPill"));
    m_account->setToolTip(L("筛选归档邮件所属邮箱"));
    m_accountMenu = new QMenu(m_account);
    m_accountMenu->setObjectName(QStringLiteral("libraryAccountMenu"));
    m_account->setMenu(m_accountMenu);
    row->addWidget(m_location, 1);
    row->addWidget(m_account, 1);
}

// The options are fetched once and serve visibility, pill and menu alike, so these cannot
// disagree. Visibility and facts must be set before `arrange`, which skips hidden pills and
// measures the new titles.
void LibraryFilterStrip::refresh()
{
    const ArchiveLibraryIndex& index = m_model.libraryIndex();
    const LibraryFilters& filters = m_model.filters();
    const QList<LibraryLocationFilterOption> locations = m_model.locationFilterOptions();
    const QList<LibraryAccountFilterOption> accounts = m_model.accountFilterOptions();
    setVisible(!locations.isEmpty() || !accounts.isEmpty());
    m_location->setVisible(!locations.isEmpty());
    m_account->setVisible(!accounts.isEmpty());
    m_location->setFacts(LibraryFilterRules::locationPill(index, filters, locations));
    m_account->setFacts(LibraryFilterRules::accountPill(index, filters, accounts));
    fill(m_locationMenu, LibraryFilterRules::locationMenu(index, filters, locations), true);
    fill(m_accountMenu, LibraryFilterRules::accountMenu(index, filters, accounts), false);
    // New titles or a pill shown or hidden need not resize the strip, so waiting for `resizeEvent`
    // could leave the old arrangement in place.
    arrange();
}

void LibraryFilterStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Finds the width both pills need in one row and stacks them below it. With margins of 14 and 14,
// spacing 8 and pills of 138 and 150, 324 is needed: at 324 they stand side by side, at 323 one
// above the other. A single visible pill adds no spacing. The cast relies on the strip's layout
// being a box layout.
void LibraryFilterStrip::arrange()
{
    auto* row = static_cast<QBoxLayout*>(layout());
    const QMargins margins = row->contentsMargins();
    int needed = margins.left() + margins.right();
    int shown = 0;
    for (LibraryFilterPill* pill : {m_location, m_account}) {
        if (pill->isHidden())
            continue;
        // Side by side, each takes the room its own title and count need.
        row->setStretchFactor(pill, pill->fullWidth());
        needed += pill->fullWidth();
        ++shown;
    }
    needed += std::max(0, shown - 1) * row->spacing();
    const auto direction = width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // This runs on each resize, so the layout is touched just when the direction really changes.
    if (row->direction() != direction)
        row->setDirection(direction);
}

void LibraryFilterStrip::fill(QMenu* menu, const QList<LibraryFilterRules::MenuItem>& items, bool location)
{
    // Clearing also deletes the old actions, which the menu owns, and their connections go with
    // them; repeated refreshes leave no stale handlers.
    menu->clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LibraryFilterRules::MenuItem& item = items.at(i);
        QAction* action = menu->addAction(Icons::icon(item.symbol), item.title);
        // Copied for the lambda, because the item belongs to a list that is gone by the time the
        // user picks an entry.
        const std::optional<QString> value = item.value;
        connect(action, &QAction::triggered, this, [this, value, location] {
            if (location)
                chooseLocation(value);
            else
                chooseAccount(value);
        });
        // Sets the item that turns the filter off apart from the single choices.
        if (i == 0)
            menu->addSeparator();
    }
}

void LibraryFilterStrip::chooseLocation(const std::optional<QString>& rootPath)
{
    // The rules run on the index and filters of the moment of the click, not on those from when
    // the menu was filled.
    apply(LibraryFilterRules::chooseLocation(m_model.libraryIndex(), m_model.filters(), rootPath));
}

void LibraryFilterStrip::chooseAccount(const std::optional<QString>& key)
{
    apply(LibraryFilterRules::chooseAccount(m_model.libraryIndex(), m_model.filters(), key));
}

// Writes all three filters, since one choice can drop the others. `filters` is the result the
// rules returned, not a reference into the model, so it stays the same while the setters run.
void LibraryFilterStrip::apply(const LibraryFilters& filters)
{
    m_store.setLibraryLocationFilter(filters.location);
    m_store.setLibraryAccountFilter(filters.account);
    m_store.setLibraryMailboxFilter(filters.mailbox);
    // A choice empties the multi-selection even when no filter changed.
    m_model.clearLibrarySelection();
}
