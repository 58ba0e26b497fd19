// The window's share of the project's problems: each run hands the page model,
// the canvas's binding errors and the gateway's tag check to the problems run,
// whose answer the Problems panel shows.
#include "app/TessanMainWindowMembers.h"

#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "model/ProblemsValidation.h"

namespace ostrel::tessan {

namespace {

// One row per binding the canvas could not evaluate, listed under the open view.
QList<projectindex::Problem> bindingErrorRows(const QVariantList &errors, const QString &screen)
{
    QList<projectindex::Problem> rows;
    for (const QVariant &entry : errors) {
        const QVariantMap error = entry.toMap();
        const QString componentId = error.value(QStringLiteral("componentId")).toString();
        const QString message = error.value(QStringLiteral("message")).toString();
        if (componentId.isEmpty() || message.isEmpty())
            continue;
        rows << projectindex::Problem{QStringLiteral("error"), QStringLiteral("bindingError"),
                                      QStringLiteral("Binding failed to evaluate (%1): %2")
                                          .arg(error.value(QStringLiteral("kind")).toString(), message),
                                      screen, componentId, error.value(QStringLiteral("bindingKey")).toString()};
    }
    return rows;
}

} // namespace

ProblemsValidation *TessanMainWindow::problemsValidation() const
{
    return d->commands->problems;
}

void TessanMainWindow::runProblemsValidation()
{
    ProblemsValidation *problems = d->commands->problems;
    if (!problems || !d->bridge)
        return;
    problems->setBindingErrorProblems(bindingErrorRows(d->bindingErrors, d->currentView));
    problems->setProfileIds(d->commands->notificationProfileIds);
    QPointer<KestorTagClient> client = d->tagClient;
    if (client) {
        QPointer<TessanMainWindow> self(this);
        problems->setTagValidator([self, client](const QStringList &paths, ProblemsValidation::TagValidationDone done) {
            if (!self || !client) {
                done(false, {}, QStringLiteral("no Kestor connection"));
                return;
            }
            client->validateTags(self.data(), paths, [done](bool ok, const QStringList &missing, const QString &error) {
                done(ok, missing, error);
            });
        });
    } else {
        problems->setTagValidator({});
    }
    problems->run(d->bridge->latestProjectScreens());
}

} // namespace ostrel::tessan
