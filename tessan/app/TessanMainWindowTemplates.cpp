// The gateway's template store: a view made from a screen template (its
// placeholders filled in, with a page when a route is given), and the project
// saved as a template. The template dialogs hand their requests to these and
// show what comes back; a reply for a dialog that is gone changes nothing.
#include "app/TessanMainWindowMembers.h"

#include "app/ProjectEditCommand.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorProjectClient.h"
#include "model/ComponentTree.h"
#include "model/JsonFiles.h"
#include "model/TemplateDocuments.h"
#include "ostrel/net/GatewayReplies.h"
#include "templates/SaveAsTemplateDialog.h"

#include <QJsonArray>
#include <QPointer>
#include <QWebEngineView>

namespace ostrel::tessan {

// Fetches the template, fills it in and adds the view, with a page when a route is given. Once a
// reply arrives and both requester and window still exist, either showError or inserted is called.
// showError can also run before this returns, when the route is already taken.
void TessanMainWindow::insertScreenFromTemplate(QObject *requester, const QString &templateId,
                                                const QMap<QString, QString> &placeholderValues, const QString &route,
                                                std::function<void(const QString &)> showError, std::function<void()> inserted,
                                                std::function<void(const QStringList &)> askFor)
{
    if (!d->projectClient || !d->bridge)
        return;
    // Used twice, before the request to spare a useless fetch and again in the reply. An empty
    // route means no page is wanted, so it does not count as taken.
    const auto routeTaken = [route](TessanBridge *bridge) {
        return !route.isEmpty()
            && listHasNamedEntry(bridge->latestProjectScreens().value(QStringLiteral("pages")).toList(),
                                 QStringLiteral("route"), route);
    };
    if (routeTaken(d->bridge)) {
        showError(alreadyExistsMessage(tr("page with route"), route));
        return;
    }
    // The callbacks belong to the requester, so none of them is called once it has been destroyed.
    QPointer<QObject> guard(requester);
    QPointer<TessanMainWindow> self(this);
    // Asked for this project: another one opened while the template loads does not get it.
    const quint64 opening = d->projectOpenings;
    d->projectClient->fetchScreenTemplate(templateId, [self, guard, placeholderValues, route, showError, inserted, askFor,
                                                        opening, routeTaken](bool ok, const QJsonObject &document, const QString &error) {
        if (!self || !guard)
            return;
        if (!ok) {
            showError(tr("Could not read the template: %1").arg(error));
            return;
        }
        // The counter is compared rather than the project's name: 3 at the request and 4 at the
        // reply stops the insert even if the same project was opened again.
        if (self->d->projectOpenings != opening) {
            showError(tr("The template was not inserted: another view or project was opened while it loaded."));
            return;
        }
        // The dialog stays open while the template loads, so a page may have been put on the route meanwhile.
        if (routeTaken(self->d->bridge)) {
            showError(alreadyExistsMessage(tr("page with route"), route));
            return;
        }
        const QJsonValue screens = document.value(QStringLiteral("screens"));
        if (!screens.isArray() || screens.toArray().size() != 1 || !screens.toArray().at(0).isObject()) {
            showError(tr("The template does not hold exactly one screen."));
            return;
        }
        // Substitution collects every name without a value before the edit begins, so a refusal
        // changes nothing in the project. askFor may be left empty and is tested for that;
        // showError is called untested and has to be supplied.
        QStringList missing;
        const QJsonObject view = substitutePlaceholders(screens.toArray().at(0), placeholderValues, missing).toObject();
        if (!missing.isEmpty()) {
            // Asked where they can be typed: the listing may not have named them.
            if (askFor)
                askFor(missing);
            showError(tr("Give a tag path to: %1").arg(kestornet::shownTypedValue(missing.join(QStringLiteral(", ")))));
            return;
        }
        TessanBridge *bridge = self->d->bridge;
        // Covers both screens and pages, so undo takes the new view and its page away in one step.
        ProjectEdit edit(bridge, self->d->undoStack, tr("Insert screen template"), {QStringLiteral("screens"), QStringLiteral("pages")});
        const QString name = bridge->addImportedScreen(view);
        if (name.isEmpty()) {
            showError(tr("Tessan could not add the screen: it nests more than %1 levels deep, which a project "
                         "cannot hold.")
                          .arg(kScreenDepthLimit));
            return;
        }
        // The page points at the name the bridge returned, since that is the one the project knows
        // the view by. It is added before commit() to belong to the same edit.
        if (!route.isEmpty())
            bridge->upsertPage({{QStringLiteral("route"), route},
                                {QStringLiteral("pageTitle"), QString()},
                                {QStringLiteral("primaryView"), name},
                                {QStringLiteral("cornerPriority"), QStringLiteral("inherited")}});
        edit.commit();
        // Told before the screen opens and the save starts. The requester may close itself here,
        // and nothing after this line uses it.
        inserted();
        self->openScreen(name);
        // A save refused on the spot has said why: "Inserted" over it would read as saved.
        if (self->saveProjectUnlessRefused())
            self->setStatus(route.isEmpty()
                                ? tr("Inserted screen \"%1\" from a template.").arg(kestornet::shownTypedValue(name))
                                : tr("Inserted screen \"%1\" at %2.")
                                      .arg(kestornet::shownTypedValue(name), kestornet::shownTypedValue(route)));
    });
}

// Says why only when the project has no screens; without a gateway client or bridge it returns
// false silently.
bool TessanMainWindow::canSaveProjectAsTemplate()
{
    if (!d->projectClient || !d->bridge)
        return false;
    if (d->bridge->latestProjectScreens().value(QStringLiteral("screens")).toList().isEmpty()) {
        setStatus(tr("Add a screen before saving this project as a template."));
        return false;
    }
    return true;
}

// Sends the page model it is given instead of reading the current one, so a second call with
// overwrite set can store exactly what the first one tried to.
void TessanMainWindow::saveProjectTemplate(QObject *requester, const QVariantMap &pageModel, const QString &name,
                                           const QString &description, const QStringList &layouts,
                                           const QByteArray &thumbnailPng, bool overwrite,
                                           std::function<void(const QString &)> showError,
                                           std::function<void(const QString &)> askOverwrite, std::function<void()> saved)
{
    if (!d->projectClient)
        return;
    const QJsonObject document = projectTemplateDocument(pageModel, name, description, layouts, thumbnailPng);
    QPointer<QObject> guard(requester);
    QPointer<TessanMainWindow> self(this);
    // Trimmed for the status line only: the document is built from the name as typed, so " Plant A
    // " is shown as "Plant A".
    const QString templateName = name.trimmed();
    d->projectClient->saveProjectTemplate(document, overwrite, [self, guard, templateName, showError, askOverwrite,
                                                                saved](bool ok, qint32 status, const QString &error) {
        if (!guard)
            return;
        if (ok) {
            saved();
            if (self)
                self->setStatus(tr("Saved \"%1\" as a template under Your company.")
                                    .arg(kestornet::shownTypedValue(templateName)));
            return;
        }
        // Only a 409 that says "already exists" leads to the overwrite question. Any other
        // conflict would not be solved by overwriting and is shown as an error.
        if (status == 409 && error.contains(QLatin1String("already exists"))) {
            askOverwrite(error);
            return;
        }
        showError(tr("Could not save the template: %1").arg(error));
    });
}

void TessanMainWindow::saveProjectAsTemplate()
{
    if (!canSaveProjectAsTemplate())
        return;
    // The project is captured when the dialog opens. Edits made while it is open do not reach the
    // template, and a repeated save sends the same state.
    const QVariantMap pageModel = d->bridge->latestProjectScreens();
    // A missing or hidden web view gives a null pixmap, so the dialog starts without a picture.
    const QPixmap picture = d->webView && d->webView->isVisible() ? d->webView->grab() : QPixmap();
    auto *dialog = new SaveAsTemplateDialog(d->projectName, pageModel.value(QStringLiteral("description")).toString(), picture, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SaveAsTemplateDialog> guard(dialog);
    // Each request reads the dialog's fields anew but keeps the captured page model. The dialog is
    // also the requester, so closing it drops the reply.
    connect(dialog, &SaveAsTemplateDialog::saveRequested, this, [this, guard, pageModel](bool overwrite) {
        if (!guard)
            return;
        guard->setBusy(true);
        saveProjectTemplate(
            guard, pageModel, guard->name(), guard->description(), guard->layouts(), guard->thumbnailPng(), overwrite,
            [guard](const QString &message) {
                if (guard)
                    guard->showError(message);
            },
            [guard](const QString &message) {
                if (guard)
                    guard->showConflict(message);
            },
            [guard] {
                if (guard)
                    guard->accept();
            });
    });
    dialog->show();
}

} // namespace ostrel::tessan
