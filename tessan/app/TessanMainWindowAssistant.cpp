// The assistant's docks: the Ondira chat and the proposals it files, their clients, the
// session's token and rights handed to them, and the View menu's commands for them.
#include "app/TessanMainWindowMembers.h"

#include "app/WindowRules.h"
#include "bridge/TessanBridge.h"
#include "model/ScreenDiff.h"
#include "ondira/OndiraClient.h"
#include "ondira/OndiraContext.h"
#include "ondira/OndiraDockPanel.h"
#include "proposals/KestorProposalClient.h"
#include "proposals/ProposalsDockPanel.h"
#include "ui/sourcecontrol/VisualDiffDialog.h"

#include <QDockWidget>
#include <QJsonDocument>

namespace ostrel::tessan {

namespace {

QJsonObject proposedScreen(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

} // namespace

void TessanMainWindow::buildAssistantClients()
{
    d->ondiraClient = new ondira::OndiraClient(baseUrl(), d->accessToken, this);
    connect(d->ondiraClient, &ondira::OndiraClient::authExpired, this, [this] { reauthenticate(QString()); },
            Qt::QueuedConnection);
    d->proposalClient = new proposals::KestorProposalClient(baseUrl(), d->accessToken, this);
    connect(d->proposalClient, &proposals::KestorProposalClient::authExpired, this,
            [this] { reauthenticate(QString()); }, Qt::QueuedConnection);
    ondira::ondiraContext().client = d->ondiraClient;
    ondira::ondiraContext().canUse = d->capabilities.grants(QStringLiteral("AiUse"));
}

QWidget *TessanMainWindow::buildOndiraPanel()
{
    d->ondiraPanel = new OndiraDockPanel(this);
    d->ondiraPanel->setClient(d->ondiraClient);
    d->ondiraPanel->setProposalApi(d->proposalClient);
    d->ondiraPanel->setContextProvider([this] { return assistantContext(); });
    d->ondiraPanel->setProposalPreviewHandler([this](const proposals::Detail &detail) {
        const ScreenDiff diff = diffScreens(QJsonObject(), proposedScreen(detail.newValueJson));
        VisualDiffDialog::openScreenDiff(diff, tr("(no such screen)"), tr("Proposed (AI-generated)"), this)->open();
    });
    d->ondiraPanel->setAvailable(d->capabilities.grants(QStringLiteral("AiUse")));
    return d->ondiraPanel;
}

QWidget *TessanMainWindow::buildProposalsPanel()
{
    d->proposalsPanel = new ProposalsDockPanel(this);
    d->proposalsPanel->setAvailable(d->capabilities.grants(QStringLiteral("AiUse")) ||
                                    d->capabilities.grants(QStringLiteral("AiApprove")));
    d->proposalsPanel->setClient(d->proposalClient);
    return d->proposalsPanel;
}

void TessanMainWindow::wireAssistantDocks()
{
    connect(d->proposalsPanel, &ProposalsDockPanel::pendingCountChanged, this,
            [this](int pending) { d->proposalsDock->setWindowTitle(proposalsDockTitle(pending)); });
    connect(d->bridge, &TessanBridge::aiProposalChangedOnGateway, d->proposalsPanel,
            &ProposalsDockPanel::onProposalChangedNudge);
    connect(d->bridge, &TessanBridge::canvasTagSocketConnected, d->proposalsPanel, &ProposalsDockPanel::refresh);
    connect(d->proposalsDock, &QDockWidget::visibilityChanged, d->proposalsPanel, [this](bool visible) {
        if (visible)
            d->proposalsPanel->refresh();
    });
    connect(d->ondiraPanel, &OndiraDockPanel::openProposalRequested, this, &TessanMainWindow::openProposal);
    connect(d->assistantDock, &QDockWidget::visibilityChanged, d->ondiraPanel, [this](bool visible) {
        if (visible)
            d->ondiraPanel->onShown();
        else
            d->ondiraPanel->cancelStream();
    });
}

void TessanMainWindow::openProposal(qint64 id)
{
    if (!d->proposalsDock || !d->proposalsPanel)
        return;
    d->proposalsDock->show();
    d->proposalsDock->raise();
    d->proposalsPanel->selectProposal(id);
}

void TessanMainWindow::handTokenToAssistant(const QString &token, bool newSignIn)
{
    if (d->ondiraClient) {
        d->ondiraClient->setToken(token);
        if (newSignIn)
            d->ondiraClient->cancelAll();
    }
    if (d->proposalClient)
        d->proposalClient->setToken(token);
    if (d->ondiraPanel && newSignIn) {
        d->ondiraPanel->cancelStream();
        d->ondiraPanel->newChat();
    }
}

void TessanMainWindow::applyAssistantCapabilities()
{
    const bool canUse = d->capabilities.grants(QStringLiteral("AiUse"));
    ondira::ondiraContext().canUse = canUse;
    if (d->ondiraPanel)
        d->ondiraPanel->setAvailable(canUse);
    if (d->proposalsPanel)
        d->proposalsPanel->setAvailable(canUse || d->capabilities.grants(QStringLiteral("AiApprove")));
}

} // namespace ostrel::tessan
