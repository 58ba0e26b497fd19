// The Source Control dock: the gateway repository's status, diff and commit,
// fed with the open project, the commit right and whether edits are unsaved.
#include "app/TessanMainWindowMembers.h"

#include "bridge/TessanBridge.h"
#include "clients/KestorGitClient.h"
#include "ui/sourcecontrol/GitDockPanel.h"

#include "ostrel/net/GatewayReplies.h"

#include <QDesktopServices>
#include <QDockWidget>
#include <QScrollArea>
#include <QUrl>

namespace ostrel::tessan {

void TessanMainWindow::buildSourceControlDock()
{
    d->gitPanel = new GitDockPanel(this);
    d->sourceControlDock = new QDockWidget(tr("Source Control"), this);
    d->sourceControlDock->setObjectName(QStringLiteral("dockSourceControl"));
    d->sourceControlDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    // On a short screen (a laptop at 150 %) the panel scrolls inside its dock: its whole height
    // would make the window taller than the screen and put the commit message and button below it.
    auto *scroll = new QScrollArea(d->sourceControlDock);
    scroll->setObjectName(QStringLiteral("gitDockScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setMinimumHeight(3 * scroll->fontMetrics().height());
    scroll->setWidget(d->gitPanel);
    d->sourceControlDock->setWidget(scroll);
    addDockWidget(Qt::BottomDockWidgetArea, d->sourceControlDock);
    d->sourceControlDock->hide();

    d->gitPanel->projectName = d->projectName;
    d->gitPanel->unsavedEditsProbe = [this] { return d->bridge && d->bridge->dirty(); };
    // An edit made while a commit message is being written still warns before the commit.
    connect(d->bridge, &TessanBridge::dirtyChanged, d->gitPanel, &GitDockPanel::unsavedEditsChanged);
    d->gitPanel->setCanCommit(d->capabilities.grants(QStringLiteral("SourceControl")));
    d->gitPanel->setClient(d->gitClient);

    // The dock lists what the gateway holds on disk, deleted screens too: openScreen says so of those.
    connect(d->gitPanel, &GitDockPanel::openScreenRequested, this, &TessanMainWindow::openScreen);
    connect(d->gitPanel, &GitDockPanel::openHistoryRequested, this, [this] {
        QString base = baseUrl();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        const QUrl history(base + QStringLiteral("/source-control"), QUrl::TolerantMode);
        if (!QDesktopServices::openUrl(history))
            setStatus(tr("Could not open %1 — no web browser was found.").arg(history.toString()));
    });
    const auto refreshWhenShown = [this] {
        if (d->sourceControlDock->isVisible())
            d->gitPanel->refresh();
    };
    connect(d->bridge, &TessanBridge::projectScreensSaved, this, refreshWhenShown);
    connect(d->bridge, &TessanBridge::projectTreeChangedOnGateway, this, refreshWhenShown);
    // Any save on the gateway changes its working copy: another client's, another project's too.
    connect(d->bridge, &TessanBridge::projectFilesChangedOnGateway, this, refreshWhenShown);
    // Taken in without a reload, but the working copy changed all the same.
    connect(d->bridge, &TessanBridge::projectFilesChangedByOwnWrite, this, refreshWhenShown);
    connect(d->sourceControlDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            d->gitPanel->refresh();
    });
}

} // namespace ostrel::tessan
