// Talking to the user about the product: a newer designer on the gateway, the
// About box, the manual the gateway serves; and saving before a report renders.
#include "app/SplashScreen.h"
#include "app/TessanMainWindowMembers.h"

#include "app/UpdateCheckRequest.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorRequest.h"

#include "ostrel/widgets/ModalPrompts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace ostrel::tessan {

namespace {

QString trimmedBase(QString base)
{
    base = base.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

void TessanMainWindow::checkForUpdates()
{
    const QString base = trimmedBase(baseUrl());
    const QString title = tr("Check for updates");
    if (base.isEmpty()) {
        ui::showNotice(d->updateCheckBox, this, QMessageBox::Warning, title,
                       tr("No active Kestor connection — cannot check for updates."), QStringLiteral("updateCheckBox"));
        return;
    }
    setStatus(tr("Checking Kestor for a newer Tessan build…"));
    QPointer<TessanMainWindow> self(this);
    requestUpdateCheck(this, base, d->accessToken, [self, title](const UpdateCheckAnswer &answer) {
        if (!self)
            return;
        // Shown, never waited on: this is the gateway's answer.
        ui::showNotice(self->d->updateCheckBox, self, answer.warning ? QMessageBox::Warning : QMessageBox::Information,
                       title, answer.text, QStringLiteral("updateCheckBox"));
    });
}

void TessanMainWindow::showAbout()
{
    // Shown, never waited on; asked again while up, the box comes forward.
    if (d->aboutBox) {
        d->aboutBox->raise();
        d->aboutBox->activateWindow();
        return;
    }
    const QString version = designerVersionText(QCoreApplication::applicationVersion());
    auto *box = new QMessageBox(QMessageBox::Information, tr("About Ostrel Tessan"),
                                tr("<h3>Ostrel Tessan</h3><p>Version %1</p><p>The designer of Ostrel projects: views, "
                                   "pages, scripts, alarm pipelines, reports and named queries, kept on a Kestor "
                                   "gateway.</p><p>This program uses Qt version %2.</p>")
                                    .arg(version.toHtmlEscaped(), QString::fromLatin1(qVersion())),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->setIconPixmap(windowIcon().pixmap(64, 64));
    d->aboutBox = box;
    box->open();
}

void TessanMainWindow::openDocumentation()
{
    const QString base = trimmedBase(baseUrl());
    if (base.isEmpty()) {
        ui::showNotice(d->documentationBox, this, QMessageBox::Information, tr("Documentation"),
                       tr("The manual is served by the gateway, so Tessan needs a connection to open it.\n\n"
                          "Connect to a gateway and try again."),
                       QStringLiteral("documentationBox"));
        return;
    }
    const QUrl manual(base + QStringLiteral("/manual/"));
    if (!QDesktopServices::openUrl(manual))
        setStatus(tr("Could not open %1 — no web browser was found.").arg(manual.toString()));
}

void TessanMainWindow::saveReportingThen(std::function<void()> continuation)
{
    // The first answer of the bridge decides; later ones change nothing. Another project opened
    // first takes the wait away (dropRenderWaits): the answer then is news of the project gone.
    auto *waiting = new QObject(this);
    auto done = std::make_shared<bool>(false);
    d->renderWaits.removeIf([](const Members::RenderWait &wait) { return !wait.context || *wait.answered; });
    d->renderWaits.append({waiting, done});
    auto saved = std::make_shared<QMetaObject::Connection>();
    auto failed = std::make_shared<QMetaObject::Connection>();
    const auto finish = [done, saved, failed, waiting] {
        *done = true;
        QObject::disconnect(*saved);
        QObject::disconnect(*failed);
        waiting->deleteLater();
    };
    *saved = connect(d->bridge, &TessanBridge::projectScreensSaved, waiting, [this, waiting, done, finish, continuation] {
        if (*done)
            return;
        // A save sent before this one answered first: the one carrying the report is still on its way.
        QPointer<TessanMainWindow> self(this);
        QTimer::singleShot(0, waiting, [self, done, finish, continuation] {
            if (!self || *done || self->d->bridge->saveInFlight())
                return;
            finish();
            continuation();
        });
    });
    *failed = connect(d->bridge, &TessanBridge::projectScreensSaveFailed, waiting,
                      [this, done, finish](const QString &error, int, const QString &) {
                          if (*done)
                              return;
                          finish();
                          // Shown, never waited on: this is the save's answer.
                          ui::showNotice(d->renderSaveFailedBox, this, QMessageBox::Warning, tr("Render report"),
                                         tr("Could not save the report before rendering:\n%1").arg(error),
                                         QStringLiteral("renderSaveFailedBox"));
                      });
    // The report editor writes its reports into the project first, once it exists.
    d->bridge->saveProjectScreens();
}

bool TessanMainWindow::dropRenderWaits()
{
    bool dropped = false;
    for (const Members::RenderWait &wait : std::exchange(d->renderWaits, {}))
        if (wait.context && !*wait.answered) {
            *wait.answered = true;
            delete wait.context.data();
            dropped = true;
        }
    return dropped;
}

void TessanMainWindow::tellRenderDropped()
{
    d->renderDroppedNotice = true;
    showHeldRenderNotice();
}

void TessanMainWindow::showHeldRenderNotice()
{
    // Said before the opening has loaded, the loading's own lines would cover it at once.
    if (!d->renderDroppedNotice || d->coordinator->fetching() || d->loadingOpening != d->projectOpenings)
        return;
    d->renderDroppedNotice = false;
    setStatus(tr("Not rendered: another project was opened before the render began."));
}

} // namespace ostrel::tessan
