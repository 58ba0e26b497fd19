// The pages overview: the page configuration editor on the central stack, fed
// from the project's page model, and what its edits do to the project.
#include "app/MainWindowMembers.h"

#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/SharedPageSettings.h"
#include "ui/views/PageConfigWidget.h"

namespace ostrel::tessan {

void TessanMainWindow::wirePageConfiguration()
{
    PageConfigWidget *pages = d->pageConfig;
    connect(pages, &PageConfigWidget::openViewRequested, this, &TessanMainWindow::openScreen);
    // "New page" is a command of the window's page commands; they connect newPageRequested.
    connect(pages, &PageConfigWidget::deletePageRequested, this, [this](const QString &route) {
        if (!d->bridge->deletePage(route))
            return;
        d->bridge->saveProjectScreens();
        setStatus(tr("Page \"%1\" deleted.").arg(route));
    });
    connect(pages, &PageConfigWidget::pageChanged, this, [this](const QVariantMap &page, const QString &previousRoute) {
        // The page replaces the one it was, so a changed route never leaves a copy behind.
        d->bridge->upsertPage(page, previousRoute);
        d->bridge->saveProjectScreens();
    });
    connect(pages, &PageConfigWidget::sharedSettingsChanged, this, [this](const QVariantMap &settings) {
        d->bridge->setSharedPageSettings(settings);
        d->bridge->saveProjectScreens();
        setStatus(tr("Shared page settings saved."));
    });
}

void TessanMainWindow::feedPageConfiguration(const QVariantMap &model)
{
    PageConfigWidget *pages = d->pageConfig;
    pages->setThumbnailsDir(projectThumbnailsDir(d->recoveryConnectionKey, d->projectName));
    pages->setViews(model.value(QStringLiteral("screens")).toList());
    pages->setPages(model.value(QStringLiteral("pages")).toList());
    const QVariantMap shared = model.value(QStringLiteral("sharedPageSettings")).toMap();
    if (!shared.isEmpty())
        pages->setSharedSettings(sharedSettingsFromJson(shared));
}

} // namespace ostrel::tessan
