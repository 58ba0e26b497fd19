// The tag browser in the Project dock and what the window feeds it, the binding
// manager behind the inspector's Bind buttons and tag drops, and find-and-replace
// of tag paths in the open view as one undo step.
#include "app/TessanMainWindowMembers.h"

#include "app/WindowRules.h"
#include "bindings/BindingManagerDialog.h"
#include "bindings/FindReplaceBindingsDialog.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "inspector/IPropertyBindings.h"
#include "inspector/PropertyEditor.h"
#include "model/ScreenEditCommands.h"
#include "tags/TagBrowserPanel.h"
#include "tags/TagDropTarget.h"

#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUndoStack>

namespace ostrel::tessan {

namespace {

// The inspector's binding side: the binding manager and the tag drop targets.
class InspectorBindings : public QObject, public IPropertyBindings
{
public:
    using QObject::QObject;

    void editBinding(const PropertyBindingRequest &request, QWidget *parent,
                     std::function<void(const std::optional<QVariantMap> &)> answered) override
    {
        BindingManagerDialog::openFor(request, parent, std::move(answered));
    }

    void installTagDropTarget(QWidget *widget, std::function<void(const QString &)> onDrop) override
    {
        ostrel::tessan::installTagDropTarget(widget, QString(), [onDrop = std::move(onDrop)](const QString &, const QString &path) {
            if (onDrop)
                onDrop(path);
        });
    }
};

bool takesPickedTags(const QString &type)
{
    static const QStringList types{QStringLiteral("trend-chart"), QStringLiteral("progress-bar"), QStringLiteral("gauge"),
                                   QStringLiteral("status-indicator"), QStringLiteral("toggle"), QStringLiteral("slider"),
                                   QStringLiteral("button")};
    return types.contains(type);
}

} // namespace

IPropertyBindings *TessanMainWindow::propertyBindings()
{
    if (!d->propertyBindings)
        d->propertyBindings = new InspectorBindings(this);
    return static_cast<InspectorBindings *>(d->propertyBindings);
}

TagBrowserPanel *TessanMainWindow::tagBrowserPanel() const
{
    return d->tagBrowser;
}

QWidget *TessanMainWindow::buildTagBrowser()
{
    d->tagBrowser = new TagBrowserPanel(d->leftStack);
    TagBrowserPanel *panel = d->tagBrowser;
    panel->setImportTurns(d->importTurns);
    connect(panel, &TagBrowserPanel::liveTokenRefused, this, &TessanMainWindow::renewRefusedToken);
    connect(panel, &TagBrowserPanel::tagPathSelected, this, [this](const QString &path) {
        if (d->inspector)
            d->inspector->setTagPath(path);
    });
    connect(panel, &TagBrowserPanel::tagRenamed, this, &TessanMainWindow::onTagRenamed);
    connect(panel, &TagBrowserPanel::tagPrefixRenamed, this, &TessanMainWindow::onTagPrefixRenamed);
    connect(panel, &TagBrowserPanel::tagDeleted, this, &TessanMainWindow::onTagDeleted);
    panel->setProviderOwnerLookup([bridge = QPointer<TessanBridge>(d->bridge)](const QString &provider) {
        ProviderOwner owner;
        if (bridge)
            owner.project = bridge->projectDeclaringProvider(provider, &owner.open);
        return owner;
    });
    panel->setUnloadedProjectsLookup([bridge = QPointer<TessanBridge>(d->bridge)] {
        return bridge ? bridge->projectsNotLoaded() : QStringList();
    });
    connect(panel, &TagBrowserPanel::udtTemplateRequested, this, &TessanMainWindow::requestUdtTemplate);
    // Picking a tag in the browser feeds the selected component when it takes one.
    connect(d->bridge, &TessanBridge::componentSelectionChanged, panel, [panel](const QString &, const QVariantMap &data) {
        panel->setPickMode(takesPickedTags(data.value(QStringLiteral("type")).toString()));
    });
    connect(d->bridge, &TessanBridge::componentDeselected, panel, [panel] { panel->setPickMode(false); });
    connect(d->bridge, &TessanBridge::multiSelectionChanged, panel, [panel] { panel->setPickMode(false); });
    // Its capabilities come from applyCapabilities, once the new token's are read.
    connect(d->session, &KestorSession::tokenChanged, panel,
            [this](const QString &token) { d->tagBrowser->setLiveEndpoint(baseUrl(), token); });
    return panel;
}

void TessanMainWindow::feedTagBrowser()
{
    if (!d->tagBrowser)
        return;
    d->tagBrowser->setTagClient(d->tagClient);
    d->tagBrowser->setCapabilities(d->capabilities.names, d->capabilities.hasCapsClaim);
    d->tagBrowser->refresh();
    d->tagBrowser->setLiveEndpoint(baseUrl(), d->accessToken);
}

void TessanMainWindow::openFindReplaceBindings()
{
    const QString screen = d->currentView;
    if (screen.isEmpty()) {
        statusBar()->showMessage(tr("Open a screen to find/replace tag bindings."), 5000);
        return;
    }
    if (d->findReplaceDialog)
        d->findReplaceDialog->reject();
    // The bridge rewrites without an undo step of its own: each "Replace all" is one. Shown without
    // waiting; another project opening closes it (see loadAndOpenProject), and so does its view going.
    auto *dialog = new FindReplaceBindingsDialog(d->bridge, screen, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    d->findReplaceDialog = dialog;
    connect(dialog, &FindReplaceBindingsDialog::referencesReplaced, this,
            [this, screen](const QVariantMap &before, const QVariantMap &after) {
                auto *step = new CanvasScreenEditCommand(d->bridge, screen, before, after);
                step->setText(tr("Replace tag paths"));
                d->undoStack->push(step);
            });
    dialog->open();
}

} // namespace ostrel::tessan
