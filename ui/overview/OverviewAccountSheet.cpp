#include "ui/overview/OverviewAccountSheet.h"

#include "ui/kit/Components.h"
#include "ui/kit/Pills.h"
#include "ui/kit/Icons.h"
#include "ui/kit/PageFacts.h"
#include "ui/kit/SheetHost.h"
#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"
#include "ui/kit/WindowCloseButton.h"
#include "ui/overview/ArchiveAddressCollectionSheet.h"
#include "ui/overview/OverviewFacts.h"
#include "ui/overview/SmartMailboxGuideView.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"
#include "state/CorvaneViewModel.h"
#include "state/overview/SmartMailboxGuide.h"
#include "state/overview/YearSets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

using namespace ArchivedOverview;
using CorvaneFormatters::byteCount;
using CorvaneFormatters::groupedCount;

QLabel* fixed(QLabel* label, int width, Qt::Alignment alignment)
{
    label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

TintPill* statusChip(RowStatus status)
{
    auto* chip = new TintPill;
    chip->setObjectName(QStringLiteral("overviewStatusChip"));
    chip->setContent(title(status), symbol(status), tone(status), status == RowStatus::checking ? 0.09 : 0.12);
    return chip;
}

TintPill* presenceChip(const PresenceCounts& counts, qint64 indexedOnly, const Gates& gates,
                       const std::optional<QString>& failure)
{
    auto* chip = new TintPill;
    chip->setObjectName(QStringLiteral("overviewPresenceChip"));
    chip->setMinimumScale(0.72);
    if (gates.presenceChecking) {
        chip->setContent(L("检查中"), QStringLiteral("hourglass"), QStringLiteral("secondary"), 0.09);
        chip->setToolTip(L("正在对照 Mail 中的原件状态"));
    } else if (gates.presenceUnavailable) {
        chip->setContent(L("未检查"), QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("orange"), 0.12);
        chip->setToolTip(failure.value_or(L("未读取 Mail 状态")));
    } else {
        chip->setContent(presenceText(counts, indexedOnly), {}, QStringLiteral("secondary"), 0.10);
        chip->setToolTip(presenceHelp(counts, indexedOnly));
    }
    return chip;
}

// Columns 3 to 6 of a year or folder row, so both line up as one table.
void addFigureColumns(QHBoxLayout* row, qint64 count, RowStatus status, const PresenceCounts& counts,
                      qint64 indexedOnly, qint64 bytes, const OverviewPageFacts& facts)
{
    row->addWidget(fixed(Widgets::label(L("%@ 封", groupedCount(count)), "subheadline", "secondary"), 86,
                         Qt::AlignRight));
    auto* statusBox = new QWidget;
    statusBox->setFixedWidth(86);
    auto* statusLayout = Widgets::row(0, statusBox);
    Widgets::setPadding(statusLayout, 0, 0, 0, 0);
    statusLayout->addWidget(statusChip(status));
    statusLayout->addStretch(1);
    row->addWidget(statusBox);
    auto* presenceBox = new QWidget;
    presenceBox->setFixedWidth(300);
    auto* presenceLayout = Widgets::row(0, presenceBox);
    Widgets::setPadding(presenceLayout, 0, 0, 0, 0);
    presenceLayout->addWidget(presenceChip(counts, indexedOnly, facts.gates(), facts.failureMessage));
    presenceLayout->addStretch(1);
    row->addWidget(presenceBox);
    auto* size = fixed(Widgets::label(byteCount(bytes), "subheadline", "secondary"), 100, Qt::AlignRight);
    Widgets::setWeight(size, "medium");
    row->addWidget(size);
}

QWidget* insetDivider(int inset)
{
    auto* line = new QWidget;
    auto* layout = Widgets::row(0, line);
    Widgets::setPadding(layout, inset, 0, 0, 0);
    layout->addWidget(Widgets::faintDivider());
    return line;
}

struct Appearance {
    QString title;
    QString symbol;
    QString tone;
    QString help;
};

Appearance originalAppearance(ArchivedOriginalPresenceStatus status)
{
    switch (status) {
    case ArchivedOriginalPresenceStatus::present:
        return {L("在 Mail"), QStringLiteral("envelope.open"), QStringLiteral("green"),
                L("归档副本仍在；Mail 数据里还能找到这封原件。如果按年份搜不到，可以按主题或发件人搜索。")};
    case ArchivedOriginalPresenceStatus::missing:
        return {L("已删"), QStringLiteral("trash"), QStringLiteral("secondary"),
                L("归档副本仍在；Mail 正常邮箱中没有找到这封原件。")};
    case ArchivedOriginalPresenceStatus::unknown: break;
    }
    return {L("待确认"), QStringLiteral("questionmark.circle"), QStringLiteral("orange"),
            L("归档副本仍在；这封邮件缺少可自动对照 Mail 的邮件标识，需要按主题、发件人和日期手动确认。")};
}

QWidget* mailRow(CorvaneViewModel& model, const ArchivedEntry& entry, ArchivedOriginalPresenceStatus status)
{
    const Appearance look = originalAppearance(status);
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("overviewMailRow"));
    rowWidget->setToolTip(look.help);
    auto* row = Widgets::row(10, rowWidget);
    Widgets::setPadding(row, 14 + 58, 7, 14, 7);
    auto* icon = Widgets::symbol(look.symbol, 12, toneColor(look.tone));
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    auto* texts = Widgets::column(3);
    const ArchivedEmailRecord& record = entry.record;
    auto* subject = Widgets::label(record.subject.isEmpty() ? L("无主题") : record.subject, "caption");
    Widgets::setWeight(subject, "semibold");
    Widgets::setMiddleElided(subject);
    subject->setMinimumWidth(60);
    texts->addWidget(subject);
    auto* line = Widgets::row(Style::Space::s);
    auto* sender = Widgets::label(record.sender.isEmpty() ? L("发件人未知") : record.sender, "caption2", "secondary");
    Widgets::setMiddleElided(sender);
    sender->setMinimumWidth(40);
    line->addWidget(sender, 1);
    line->addWidget(Widgets::label(record.date ? CorvaneFormatters::listDate(*record.date) : L("日期未知"), "caption2",
                                   "secondary"));
    texts->addLayout(line);
    row->addLayout(texts, 1);
    const bool canOpen = status == ArchivedOriginalPresenceStatus::present
        && OriginalPresence::cleanMessageID(record.messageIdentifier).has_value();
    if (canOpen) {
        auto* open = Widgets::button(L("在 Mail 打开"), QStringLiteral("arrow.up.forward.app"), "small");
        open->setObjectName(QStringLiteral("overviewOpenInMail"));
        open->setToolTip(L("在 Apple Mail 中打开这封邮件，便于核对或手动删除。"));
        QObject::connect(open, &QPushButton::clicked, rowWidget,
                         [&model, record] { model.locateOriginalInMail(record, [](bool) {}); });
        row->addWidget(open);
    } else {
        auto* pill = new TintPill;
        pill->setObjectName(QStringLiteral("overviewOriginalState"));
        pill->setContent(look.title, {}, look.tone, 0.12);
        row->addWidget(pill);
    }
    auto* size = fixed(Widgets::label(byteCount(record.sizeBytes), "caption", "secondary"), 86, Qt::AlignRight);
    Widgets::setWeight(size, "medium");
    row->addWidget(size);
    return rowWidget;
}

} // namespace

OverviewAccountSheet::OverviewAccountSheet(CorvaneViewModel& model, Group group, QSet<QString>& expandedYearKeys,
                                           QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_group(std::move(group))
    , m_expanded(expandedYearKeys)
    , m_sheets(new SheetHost(this, this))
{
    setObjectName(QStringLiteral("overviewAccountSheet"));
    setMinimumSize(900, 540);
    auto* column = Widgets::column(0, this);
    Widgets::setPadding(column, 0, 0, 0, 0);

    auto* header = Widgets::row(10);
    Widgets::setPadding(header, 18, 14, 18, 14);
    auto* titles = Widgets::column(3);
    auto* title = Widgets::label(m_group.title, "headline");
    title->setObjectName(QStringLiteral("overviewSheetTitle"));
    Widgets::setMiddleElided(title);
    titles->addWidget(title);
    m_subtitle = Widgets::label({}, "caption", "secondary");
    m_subtitle->setObjectName(QStringLiteral("overviewSheetSubtitle"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    auto* addresses = Widgets::button(L("编辑地址"), QStringLiteral("envelope"), "small");
    addresses->setObjectName(QStringLiteral("overviewEditAddresses"));
    addresses->setToolTip(L("把这个分组对应的邮箱地址收集在一起,按地址归入同一账号。"));
    connect(addresses, &QPushButton::clicked, this, &OverviewAccountSheet::openAddressCollection);
    header->addWidget(addresses);
    auto* close = new WindowCloseButton;
    close->setObjectName(QStringLiteral("overviewSheetClose"));
    connect(close, &QAbstractButton::clicked, this, &OverviewAccountSheet::closeRequested);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(Widgets::divider());

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("overviewYearList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_scroll, 1);
    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("overviewGuideFooter"));
    column->addWidget(m_footer);

    m_facts = std::make_unique<PageFacts<OverviewPageFacts>>(
        this, [this] { return overviewFacts(m_model); }, [this](const OverviewPageFacts& f) { apply(f); });
    m_facts->follow(&m_model);
    m_facts->follow(&m_model.overviewStore());
    m_facts->update();
}

OverviewAccountSheet::~OverviewAccountSheet() = default;

void OverviewAccountSheet::toggleYear(const QString& yearKey)
{
    YearSets::toggleSetMembership(yearKey, m_expanded);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_facts->applied())
                apply(*m_facts->applied());
        },
        Qt::QueuedConnection);
}

void OverviewAccountSheet::apply(const OverviewPageFacts& facts)
{
    const Figures& figures = m_model.overviewStore().figures();
    const Totals freeable = figures.groupFreeable.value(m_group.key);
    if (freeable.bytes < 1) {
        m_subtitle->setText(L("%@ 封已备份", groupedCount(m_group.count)));
        Widgets::setTone(m_subtitle, "secondary");
    } else {
        m_subtitle->setText(L("可释放 %@ · %@ 封", {byteCount(freeable.bytes), groupedCount(freeable.count)}));
        Widgets::setTone(m_subtitle, "success");
    }

    const int scrollValue = m_scroll->widget() ? m_scroll->verticalScrollBar()->value() : 0;
    auto* list = new QWidget;
    auto* rows = Widgets::column(0, list);
    Widgets::setPadding(rows, 0, Style::Space::xs, 0, Style::Space::xs);
    const StatusInputs& inputs = m_model.overviewStore().statusInputs();
    bool first = true;
    for (const YearGroup& year : m_group.years) {
        if (!first)
            rows->addWidget(insetDivider(14));
        first = false;
        const bool expanded = m_expanded.contains(year.key);
        auto* yearButton = new QPushButton;
        yearButton->setObjectName(QStringLiteral("overviewYearRow"));
        yearButton->setProperty("yearKey", year.key);
        Style::setRole(yearButton, "tableRow");
        yearButton->setToolTip(expanded ? L("收起文件夹明细") : L("展开查看文件夹明细"));
        auto* row = Widgets::row(Style::Space::m, yearButton);
        Widgets::setPadding(row, 14, Style::Space::s, 14, Style::Space::s);
        auto* chevron = Widgets::symbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 11,
                                        Style::secondaryText());
        chevron->setFixedSize(18, 18);
        chevron->setAlignment(Qt::AlignCenter);
        row->addWidget(chevron);
        auto* names = Widgets::column(3);
        auto* yearTitle = Widgets::label(year.year == 0 ? L("未知年份") : L("%lld 年", year.year), "subheadline");
        Widgets::setWeight(yearTitle, "semibold");
        names->addWidget(yearTitle);
        names->addWidget(Widgets::label(L("%lld 个文件夹", static_cast<long long>(year.folders.size())), "caption",
                                        "secondary"));
        auto* nameBox = new QWidget;
        nameBox->setMinimumWidth(150);
        nameBox->setLayout(names);
        names->setContentsMargins(0, 0, 0, 0);
        row->addWidget(nameBox, 1);
        const RowStatus yearStatus = shownYearStatus(year, figures.folderStatus, facts.gates());
        addFigureColumns(row, year.count, yearStatus, figures.yearPresence.value(year.key),
                         indexedOnlyCount(inputs, statisticsPrefix(year.accountPrefix), year.year), year.bytes, facts);
        yearButton->setMinimumHeight(row->sizeHint().height());
        connect(yearButton, &QPushButton::clicked, this, [this, key = year.key] { toggleYear(key); });
        rows->addWidget(yearButton);
        if (!expanded)
            continue;
        for (const FolderRow& folder : year.folders) {
            rows->addWidget(insetDivider(46));
            auto* folderWidget = new QWidget;
            folderWidget->setObjectName(QStringLiteral("overviewFolderRow"));
            folderWidget->setProperty("folderID", folder.id());
            auto* folderRow = Widgets::row(Style::Space::m, folderWidget);
            Widgets::setPadding(folderRow, 42, Style::Space::s, 14, Style::Space::s);
            auto* folderIcon = Widgets::symbol(QStringLiteral("folder"), 13, Style::secondaryText());
            folderIcon->setFixedWidth(20);
            folderIcon->setAlignment(Qt::AlignCenter);
            folderRow->addWidget(folderIcon);
            auto* name = Widgets::label(MailboxDisplayName::string(folder.mailbox), "subheadline");
            Widgets::setWeight(name, "medium");
            Widgets::setMiddleElided(name);
            name->setMinimumWidth(150 - 30);
            folderRow->addWidget(name, 1);
            const auto stored = figures.folderStatus.constFind(folder.id());
            const RowStatus status = shownStatus(
                stored == figures.folderStatus.cend() ? std::nullopt : std::optional(*stored), facts.gates());
            addFigureColumns(folderRow, folder.count, status, figures.folderPresence.value(folder.id()),
                             indexedOnlyCount(inputs, statisticsPrefix(folder.accountPrefix), folder.year),
                             folder.bytes, facts);
            rows->addWidget(folderWidget);
            for (const ArchivedEntry& entry : detailEntries(folder, m_model.archivedOriginalPresenceByEntryID())) {
                rows->addWidget(insetDivider(78));
                rows->addWidget(mailRow(m_model, entry, m_model.archivedOriginalPresenceStatus(entry)));
            }
        }
    }
    rows->addStretch(1);
    m_scroll->setWidget(list);
    m_scroll->verticalScrollBar()->setValue(scrollValue);

    // The footer: the guide for a group of one mail account with cleanable
    // years; a group that names no single account gets the reason instead.
    delete m_footer->layout();
    qDeleteAll(m_footer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    const QList<int> years = figures.cleanableYears.value(m_group.key);
    m_footer->setVisible(!years.isEmpty());
    if (years.isEmpty())
        return;
    auto* footer = Widgets::column(0, m_footer);
    Widgets::setPadding(footer, 0, 0, 0, 0);
    footer->addWidget(Widgets::divider());
    auto* row = Widgets::row(10);
    Widgets::setPadding(row, 18, Style::Space::m, 18, Style::Space::m);
    row->addWidget(Widgets::symbol(QStringLiteral("wand.and.stars"), 16, Style::accent()));
    auto* texts = Widgets::column(2);
    const SmartMailboxGuide::Eligibility eligible
        = SmartMailboxGuide::eligibility(m_group, m_model.overviewStore().accounts());
    if (eligible.accountName) {
        auto* ask = Widgets::label(L("想一次删掉这些已备份的邮件?"), "subheadline");
        Widgets::setWeight(ask, "medium");
        texts->addWidget(ask);
        texts->addWidget(Widgets::label(L("建一个智能邮箱把它们集中起来,在 Mail 里全选删除、释放空间。"), "caption",
                                        "secondary"));
        row->addLayout(texts, 1);
        auto* button = Widgets::button(L("建立智能邮箱"), QStringLiteral("wand.and.stars"), "primary");
        button->setObjectName(QStringLiteral("overviewOpenGuide"));
        connect(button, &QPushButton::clicked, this, &OverviewAccountSheet::openGuide);
        row->addWidget(button);
    } else {
        auto* refusal = Widgets::label(eligible.refusal, "caption", "secondary");
        refusal->setObjectName(QStringLiteral("overviewGuideRefusal"));
        refusal->setWordWrap(true);
        texts->addWidget(refusal);
        row->addLayout(texts, 1);
    }
    footer->addLayout(row);
}

void OverviewAccountSheet::openGuide()
{
    const QList<int> years = m_model.overviewStore().figures().cleanableYears.value(m_group.key);
    const SmartMailboxGuide::Eligibility eligible
        = SmartMailboxGuide::eligibility(m_group, m_model.overviewStore().accounts());
    if (years.isEmpty() || !eligible.accountName)
        return;
    const QString name = *eligible.accountName;
    m_sheets->open(L("建立智能邮箱,批量删除已备份的邮件"), QSize(560, 600), {}, [this, name, years] {
        auto* guide = new SmartMailboxGuideView(name, years);
        connect(guide, &SmartMailboxGuideView::closeRequested, m_sheets, &SheetHost::close);
        return guide;
    });
}

void OverviewAccountSheet::openAddressCollection()
{
    // The base keys of the group's mail and the addresses its rules gather.
    ArchiveAddressCollectionEdit edit;
    edit.id = QUuid::createUuid();
    edit.title = m_group.title;
    QSet<QString> seen;
    for (const YearGroup& year : m_group.years)
        for (const FolderRow& folder : year.folders)
            for (const ArchivedEntry& entry : folder.entries) {
                const QString key = ArchiveAccountScope::keyAndTitle(entry.record, m_model.availableAccounts()).key;
                if (!seen.contains(key)) {
                    seen.insert(key);
                    edit.baseKeys.append(key);
                }
            }
    const QHash<QString, QString>& rules = m_model.archiveAccountMergeRules();
    if (m_group.key.startsWith(QLatin1String("usergroup:"))) {
        QStringList keys = rules.keys();
        keys.sort();
        for (const QString& key : keys)
            if (key.startsWith(QLatin1String("email:")) && rules.value(key) == m_group.title)
                edit.addresses.append(key.mid(6));
    }
    m_sheets->open(L("收集邮箱地址"), QSize(520, 420), {}, [this, edit] {
        auto* sheet = new ArchiveAddressCollectionSheet(edit);
        connect(sheet, &ArchiveAddressCollectionSheet::saved, this,
                [this](const ArchiveAddressCollectionSheet::Result& result) {
                    m_model.setArchiveAccountAddressCollection(result.baseKeys, result.addresses, result.displayName);
                    m_sheets->close();
                });
        connect(sheet, &ArchiveAddressCollectionSheet::cancelled, m_sheets, &SheetHost::close);
        return sheet;
    });
}
