/*
 * Builds an editor for an account group's name and addresses from the request it is given, with
 * one text field per address. The fields hold the working state: m_edit stays as it was when the
 * sheet opened, and addresses() reads the rows afresh on each call. Saving compares the two and
 * emits either saved with a Result or cancelled. The sheet neither stores the result nor closes
 * itself, so the host has to act on both signals.
 */
#include "ui/overview/ArchiveAddressCollectionSheet.h"

#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"

#include "platform/Localization.h"
#include "state/ArchiveAccountScope.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ArchiveAddressCollectionSheet::ArchiveAddressCollectionSheet(ArchiveAddressCollectionEdit edit, QWidget* parent)
    : QWidget(parent)
    , m_edit(std::move(edit))
{
    setObjectName(QStringLiteral("addressCollectionSheet"));
    setMinimumSize(480, 380);
    auto* column = Widgets::column(0, this);
    Widgets::setPadding(column, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, 18, 14, 18, 14);
    auto* titles = Widgets::column(3);
    titles->addWidget(Widgets::label(L("收集邮箱地址"), "headline"));
    auto* subtitle = Widgets::label(L("写进这些地址的邮件都归入同一个分组。"), "caption", "secondary");
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new WindowCloseButton;
    close->setObjectName(QStringLiteral("addressCollectionClose"));
    connect(close, &QAbstractButton::clicked, this, &ArchiveAddressCollectionSheet::cancelled);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(Widgets::divider());

    auto* body = Widgets::column(Style::Space::s);
    Widgets::setPadding(body, 18, 14, 18, 14);
    body->addWidget(Widgets::label(L("分组名称"), "subheadline"));
    m_name = new QLineEdit(m_edit.title);
    m_name->setObjectName(QStringLiteral("addressCollectionName"));
    body->addWidget(m_name);
    body->addWidget(Widgets::label(L("邮箱地址"), "subheadline"));
    auto* rowsBox = new QWidget;
    // Has to be set before the first addAddressRow() call further down, which adds its field to
    // this layout.
    m_rows = Widgets::column(Style::Space::xs, rowsBox);
    Widgets::setPadding(m_rows, 0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rowsBox);
    body->addWidget(scroll, 1);
    auto* add = Widgets::button(L("添加地址"), QStringLiteral("plus"), "small");
    add->setObjectName(QStringLiteral("addressCollectionAdd"));
    // The lambda drops the bool that clicked carries, so the new row starts with the default empty
    // text.
    connect(add, &QPushButton::clicked, this, [this] { addAddressRow(); });
    body->addWidget(add, 0, Qt::AlignLeft);
    column->addLayout(body, 1);
    // The list starts with the group's addresses, or one empty row.
    if (m_edit.addresses.isEmpty())
        addAddressRow();
    for (const QString& address : m_edit.addresses)
        addAddressRow(address);

    column->addWidget(Widgets::divider());
    auto* footer = Widgets::row(Style::Space::s);
    Widgets::setPadding(footer, 18, Style::Space::m, 18, Style::Space::m);
    footer->addStretch(1);
    auto* cancel = Widgets::button(L("取消"), "bordered");
    cancel->setObjectName(QStringLiteral("addressCollectionCancel"));
    connect(cancel, &QPushButton::clicked, this, &ArchiveAddressCollectionSheet::cancelled);
    auto* save = Widgets::button(L("保存"), "primary");
    save->setObjectName(QStringLiteral("addressCollectionSave"));
    connect(save, &QPushButton::clicked, this, [this] {
        // Saved as it was opened, the sheet would turn an account's own group
        // into a group of the user's: nothing changed, nothing is saved.
        const QString name = m_name->text().trimmed();
        // Compared trimmed and normalized: with the title "Work", typing " Work " and leaving the
        // addresses alone still counts as unchanged and ends in cancelled.
        if (name == m_edit.title.trimmed()
            && ArchiveAccountScope::normalizedAddresses(addresses())
                == ArchiveAccountScope::normalizedAddresses(m_edit.addresses)) {
            emit cancelled();
            return;
        }
        // The name cannot be empty here, because the button is disabled then; the address list can
        // be. The base keys go back just as they came in.
        emit saved(Result{name, m_edit.baseKeys, addresses()});
    });
    connect(m_name, &QLineEdit::textChanged, save, [save](const QString& text) { save->setEnabled(!text.trimmed().isEmpty()); });
    // textChanged reports later edits only, so the state for the initial title is set by hand.
    save->setEnabled(!m_name->text().trimmed().isEmpty());
    footer->addWidget(cancel);
    footer->addWidget(save);
    column->addLayout(footer);
}

void ArchiveAddressCollectionSheet::addAddressRow(const QString& text)
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QStringLiteral("addressCollectionAddress"));
    edit->setPlaceholderText(QStringLiteral("name@example.com"));
    // The list keeps the fields in the order they are shown, and addresses() relies on it for the
    // order of its result.
    m_addressEdits.append(edit);
    m_rows->addWidget(edit);
}

QStringList ArchiveAddressCollectionSheet::addresses() const
{
    // Blank rows are skipped, so clearing a field is how an address is taken out of the group.
    // Duplicates are kept: rows "a", "" and " a " give "a", "a".
    QStringList result;
    for (const QLineEdit* edit : m_addressEdits)
        if (!edit->text().trimmed().isEmpty())
            result.append(edit->text().trimmed());
    return result;
}
