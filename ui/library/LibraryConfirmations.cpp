/*
 * Builds the library's alert sheets and the widget that stands in for a message body whose files
 * cannot be reached. The wording comes from LibraryConfirmationRules; the code here puts it into
 * widgets and ties the buttons to the stores. Both confirmations go through one helper, open
 * without waiting, and act later in a handler of `finished`, which goes on only if the confirm
 * button was the one clicked. The delete sheet also follows a running check that rewrites its
 * texts and unlocks its button. The notice changes nothing itself and hands the request to its
 * caller's callback.
 */
#include "ui/library/LibraryConfirmations.h"

#include "platform/Localization.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryOpenAction.h"
#include "state/library/LibraryStore.h"
#include "state/presence/PresenceStore.h"
#include "state/presence/LastCopyCheck.h"
#include "ui/kit/Components.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace LibraryConfirmations {

namespace {

// How long the check may read before the sheet names what it is reading.
constexpr int namingDelayMs = 400;

// Makes the warning sheet but does not open it, so a caller can still change texts and connect
// handlers. The confirm button goes out through `confirm`, since handlers recognise a confirmation
// by comparing the clicked button with that pointer.
AlertSheet* confirmation(QWidget* parent, const char* name, const LibraryConfirmationRules::Confirmation& texts,
                         QPushButton** confirm)
{
    auto* box = Widgets::alert(parent, name, AlertSheet::Icon::warning, texts.title, texts.message);
    *confirm = box->addButton(texts.confirmButton, texts.destructive ? AlertSheet::Role::destructive : AlertSheet::Role::accept);
    (*confirm)->setObjectName(QStringLiteral("confirmButton"));
    auto* cancel = box->addButton(L("取消"), AlertSheet::Role::reject);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel is both the default and the escape button, so neither Return nor Escape on a fresh
    // sheet confirms something that cannot be undone.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

// "**全部**" in bold; the rest, the location's name included, as plain text.
QString withBold(const QString& text)
{
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    // Escaping has to come before the bold tags go in: done afterwards it would turn them into
    // visible text, and left out, a name such as "A<B" would be read as markup. The asterisks pass
    // through escaping unchanged, so "**全部**" becomes "<b>全部</b>". The pattern takes the shortest
    // match, which keeps two bold parts in one text apart.
    QString html = text.toHtmlEscaped();
    html.replace(bold, QStringLiteral("<b>\\1</b>"));
    return html;
}

} // namespace

// The sheet goes through two states: checking, with the confirm button disabled, then decided,
// with the final wording and the button enabled. The references to the destinations and presence
// stores are used only during this call; what the later handlers need is captured by value, except
// the library, which is the receiver of `finished`.
AlertSheet* confirmDelete(QWidget* parent, LibraryStore& library, const DestinationsStore& destinations,
                          const PresenceStore& presence, const ArchivedEntry& entry, std::function<void()> beforeDelete)
{
    // Read once, as the sheet opens: the final wording joins this status with the verdict that
    // comes later.
    const ArchivedOriginalPresenceStatus original = presence.status(entry);
    // The other locations whose copies can be read now; their files are read
    // by the check, off this thread.
    QList<LastCopy::Location> others;
    for (const ArchiveLocation& location : destinations.archiveLocations()) {
        // The entry's own location is left out because the copy there is the one about to be
        // deleted, and counting it would make a last copy look like one of two.
        if (location.rootPath != entry.locationRootPath && location.isConnected
            && !library.archiveLocationContentMissing(location.rootPath))
            others << LastCopy::Location {location.rootPath, location.displayName};
    }
    QPushButton* confirm = nullptr;
    auto* box = confirmation(parent, "deleteConfirmation", LibraryConfirmationRules::checkingCopiesConfirmation({}),
                             &confirm);
    LastCopyCheck* check = presence.checkLastCopy(entry, library.archivedEntries(), std::move(others), box);
    // Nothing can be deleted before it is known whether this is the last copy.
    confirm->setEnabled(false);
    // Dereferences the verdict, so it may run only once there is one. The button is enabled after
    // the texts are in place, so the user cannot confirm under the checking text.
    const auto decide = [box, confirm, check, original] {
        const LastCopy::Verdict& verdict = *check->verdict();
        const auto texts
            = LibraryConfirmationRules::deleteConfirmation(verdict.lastCopy, original, verdict.notAnswering);
        box->setTexts(texts.title, texts.message);
        confirm->setText(texts.confirmButton);
        confirm->setEnabled(true);
        box->setProperty("lastCopy", verdict.lastCopy);
    };
    // The check may have its verdict as soon as it is returned. Waiting for `decided` alone could
    // then leave the button disabled for good.
    if (check->verdict()) {
        decide();
    } else {
        // With the sheet as the receiver, neither this connection nor the timer below calls into a
        // sheet that has been deleted.
        QObject::connect(check, &LastCopyCheck::decided, box, decide);
        // Past a moment, the sheet names the locations it is still reading.
        QTimer::singleShot(namingDelayMs, box, [box, check] {
            // A verdict reached within the 400 ms has already set the final texts, and writing the
            // checking text now would put it over them.
            if (!check->verdict()) {
                const auto texts = LibraryConfirmationRules::checkingCopiesConfirmation(check->reading());
                box->setTexts(texts.title, texts.message);
            }
        });
    }
    // The store may report a refusal after the page is gone; the guarded pointer is then null and
    // no alert is opened on it.
    QPointer<QWidget> owner(parent);
    QObject::connect(box, &AlertSheet::finished, &library, [&library, box, confirm, entry, beforeDelete, owner] {
        if (box->clickedButton() != confirm)
            return;
        // Optional: the default argument is an empty function, and calling that would throw.
        if (beforeDelete)
            beforeDelete();
        library.deleteArchivedEntry(entry, [owner](const QString& refusal) {
            if (owner)
                Widgets::errorAlert(owner, "deleteRefusedAlert", L("无法删除归档副本"), refusal);
        });
    });
    box->open();
    return box;
}

// Needs no check beforehand, so the confirm button works from the start. The store is given the
// root path alone; the title serves only the wording.
AlertSheet* confirmForget(QWidget* parent, LibraryStore& library,
                          const LibraryConfirmationRules::ForgetLocationTarget& target)
{
    QPushButton* confirm = nullptr;
    const auto texts = LibraryConfirmationRules::forgetConfirmation(target);
    auto* box = confirmation(parent, "forgetConfirmation", texts, &confirm);
    // The helper has set the message with its asterisks still in it; this puts the formatted
    // version in its place.
    box->setInformativeRichText(withBold(texts.message));
    QObject::connect(box, &AlertSheet::finished, &library, [&library, box, confirm, target] {
        if (box->clickedButton() == confirm)
            library.forgetLocationIfStillMissing(target.rootPath);
    });
    box->open();
    return box;
}

AlertSheet* showLocateOriginalError(QWidget* parent, const QString& text)
{
    return Widgets::errorAlert(parent, "locateOriginalErrorAlert", L("无法定位 Mail 原件"), text);
}

AlertSheet* showOpenArchiveError(QWidget* parent, const QString& text)
{
    return Widgets::errorAlert(parent, "openArchiveErrorAlert", LibraryOpenAction::openErrorTitle(), text);
}

AlertSheet* showRevealArchiveError(QWidget* parent, const QString& text)
{
    return Widgets::errorAlert(parent, "revealArchiveErrorAlert", LibraryOpenAction::revealErrorTitle(), text);
}

// Returns a holder with the text and, where there is something to forget, a button. `destinations`
// is kept by reference for the click, so it must outlive the holder.
QWidget* missingLocationNotice(const DestinationsStore& destinations, const QString& root,
                               LibraryConfirmationRules::LocationNoticeCase which,
                               std::function<void(const LibraryConfirmationRules::ForgetLocationTarget&)> forget,
                               QWidget* parent)
{
    const auto notice = LibraryConfirmationRules::missingLocationNotice(which, root);
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("missingLocationNotice"));
    auto* column = Widgets::column(Style::Space::l, holder);
    // Equal stretches above and below keep the content in the vertical middle; the path without a
    // button adds its own lower one before returning.
    column->addStretch(1);
    auto* state = new EmptyState(EmptyState::Layout::centred, holder);
    state->setObjectName(QStringLiteral("missingLocationNoticeText"));
    state->setSymbol(notice.symbol);
    state->setTitle(notice.title);
    state->setText(notice.description);
    column->addWidget(state);
    if (notice.button.isEmpty()) {
        column->addStretch(1);
        return holder;
    }
    // A destructive action: its text and symbol in the failure colour.
    auto* button = Widgets::button(notice.button, "bordered", holder);
    button->setIcon(Icons::icon(QStringLiteral("trash"), Style::red()));
    button->setIconSize(QSize(14, 14));
    button->setObjectName(QStringLiteral("forgetLocationButton"));
    Widgets::setTone(button, "failure");
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The target is worked out at the click, so it carries the name the location has by then. If
    // no location has that root any more, the last path component is used: "/Volumes/Disk/Mail/"
    // gives "Mail".
    QObject::connect(button, &QPushButton::clicked, holder, [&destinations, root, forget = std::move(forget)] {
        if (forget)
            forget(LibraryConfirmationRules::forgetTarget(root, destinations.location(root)));
    });
    return holder;
}

} // namespace LibraryConfirmations
