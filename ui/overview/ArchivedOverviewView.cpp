#include "ui/overview/ArchivedOverviewView.h"

#include "ui/kit/Style.h"
#include "ui/kit/Widgets.h"

#include "platform/Localization.h"
#include "state/CorvaneViewModel.h"

#include <QVBoxLayout>

ArchivedOverviewView::ArchivedOverviewView(CorvaneViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("archivedOverviewPage"));
    setProperty("twRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* stack = Widgets::column(Style::Space::m, this);
    Widgets::setPadding(stack, 40, 40, 40, 40);
    auto* text = Widgets::label(L("按账号查看已归档的邮件和 Mail 中原件的状态。"), "subheadline", "secondary");
    text->setObjectName(QStringLiteral("placeholderText"));
    stack->addWidget(text);
    stack->addStretch(1);
}
