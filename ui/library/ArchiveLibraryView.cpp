#include "ui/library/ArchiveLibraryView.h"

#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "state/CorvaneViewModel.h"

#include <QVBoxLayout>

ArchiveLibraryView::ArchiveLibraryView(CorvaneViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("archiveLibraryPage"));
    setProperty("twRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::m, this);
    Widgets::setPadding(stack, 40, 40, 40, 40);
    auto* text = Widgets::label(L("归档后的邮件在这里浏览、搜索和预览。"), "subheadline", "secondary");
    text->setObjectName(QStringLiteral("placeholderText"));
    stack->addWidget(text);
    stack->addStretch(1);
}
