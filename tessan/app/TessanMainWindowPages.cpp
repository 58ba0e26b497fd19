// The pages overview: the page configuration editor on the central stack, fed
// from the project's page model, and what its edits do to the project.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/SharedPageSettings.h"
#include "ostrel/net/GatewayReplies.h"
#include "ui/views/PageConfigWidget.h"

namespace ostrel::tessan {

void TessanMainWindow::wirePageConfiguration()
{
    PageConfigWidget *pages = d->pageConfig;
    connect(pages, &PageConfigWidget::openViewRequested, this, &TessanMainWindow::openScreen);
    // "New page" is a command of the window's page commands; they connect newPageRequested.
    connect(pages, &PageConfigWidget::deletePageRequested, this, [this](const QString &route) {
        // Step texts name the route cut, as the status does: the Edit menu lays them out at each opening.
        ProjectEdit edit(d->bridge, d->undoStack, tr("Delete page \"%1\"").arg(kestornet::shownTypedValue(route)), {QStringLiteral("pages")});
        if (!d->bridge->deletePage(route))
            return;
        edit.commit();
        if (saveProjectUnlessRefused())
            setStatus(tr("Page \"%1\" deleted.").arg(kestornet::shownTypedValue(route)));
    });
    connect(pages, &PageConfigWidget::pageChanged, this, [this](const QVariantMap &page, const QString &previousRoute) {
        // The page replaces the one it was, so a changed route never leaves a copy behind.
        const QString route = page.value(QStringLiteral("route")).toString();
        ProjectEdit edit(d->bridge, d->undoStack, tr("Edit page \"%1\"").arg(kestornet::shownTypedValue(route)), {QStringLiteral("pages")});
        d->bridge->upsertPage(page, previousRoute);
        // A field left as it was changes nothing: nothing to save.
        if (edit.commit())
            d->bridge->saveProjectScreens();
    });
    connect(pages, &PageConfigWidget::sharedSettingsChanged, this, [this](const QVariantMap &settings) {
        ProjectEdit edit(d->bridge, d->undoStack, tr("Shared page settings"), {QStringLiteral("sharedPageSettings")});
        d->bridge->setSharedPageSettings(settings);
        if (!edit.commit())
            return;
        if (saveProjectUnlessRefused())
            setStatus(tr("Shared page settings saved."));
    });
}

void TessanMainWindow::feedPageConfiguration(const QVariantMap &model)
{
    PageConfigWidget *pages = d->pageConfig;
    pages->setThumbnailsDir(projectThumbnailsDir(d->recoveryConnectionKey, d->projectName));
    pages->setViews(model.value(QStringLiteral("screens")).toList());
    pages->setPages(model.value(QStringLiteral("pages")).toList());
    // A project without shared settings (an undone first edit, a pull) shows the defaults again:
    // the form would otherwise keep the old values and write them back with its next edit.
    pages->setSharedSettings(sharedSettingsFromJson(model.value(QStringLiteral("sharedPageSettings")).toMap()));
}

} // namespace ostrel::tessan
