// The report editor in the window: its page and side docks, the project's reporting
// section written and saved after every edit, the render commands with their save
// and asset hand-off, and the Edit commands on the layout canvas.
#include "app/TessanMainWindowMembers.h"

#include "app/DesignerSettings.h"
#include "app/EditorButtons.h"
#include "bridge/ProjectDocument.h"
#include "bridge/TessanBridge.h"
#include "clients/KestorTagClient.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "reports/RenderPreviewDialog.h"
#include "reports/RenderReportDialog.h"
#include "reports/ReportEditorRules.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"
#include "reports/ReportRenderClient.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShapePalette.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QUndoStack>

namespace ostrel::tessan {

namespace {

const QString kReportingWorkspace = QStringLiteral("reporting");

ReportEditorWidget *reportsOf(QWidget *editor)
{
    return static_cast<ReportEditorWidget *>(editor);
}

QAction *reportAction(QObject *parent, const QString &text, const QString &objectName, const QString &statusTip,
                      const QKeySequence &shortcut = {})
{
    auto *action = new QAction(text, parent);
    action->setObjectName(objectName);
    action->setStatusTip(statusTip);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

} // namespace

void TessanMainWindow::buildReportEditor()
{
    d->reportEditor = new ReportEditorWidget(this);
    d->reportRenderClient = new ReportRenderClient(this);
}

void TessanMainWindow::wireReportEditor()
{
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    // The shape kinds and the selection's properties take the side docks in its workspace.
    d->componentsStack->addWidget(reports->shapePalette());
    d->propertiesStack->addWidget(reports->propertyDock());
    registerWorkspacePages(kReportingWorkspace, reports, reports->shapePalette(), reports->propertyDock());
    reports->setUndoStack(d->undoStack);
    reports->setLiveGatewayUrls({baseUrl()}, d->accessToken);
    d->reportRenderClient->setBaseUrl(baseUrl());
    d->reportRenderClient->setToken(d->accessToken);
    reports->setKestorContext(baseUrl(), d->accessToken, d->projectName);
    connect(reports, &ReportEditorWidget::moduleChanged, this, &TessanMainWindow::saveReporting);
    connect(reports, &ReportEditorWidget::previewRequested, this, &TessanMainWindow::renderActiveReportPreview);
    connect(reports, &ReportEditorWidget::renderRequested, this, &TessanMainWindow::renderActiveReportToFile);
    connect(reports, &ReportEditorWidget::statusMessage, this, &TessanMainWindow::setStatus);
    connect(reports->layoutCanvas()->scene(), &QGraphicsScene::selectionChanged, this,
            &TessanMainWindow::updateUndoRedoActions);
    // Shapes copied (here or in another designer) make Paste worth offering.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        if (reportPageCurrent())
            updateUndoRedoActions();
    });
    connect(reports->layoutCanvas(), &ReportLayoutCanvas::liveTokenRefused, this, &TessanMainWindow::renewRefusedToken);

    if (QAction *preview = d->commandActions.value(QStringLiteral("actionRenderPreview"))) {
        preview->setEnabled(true);
        connect(preview, &QAction::triggered, this, &TessanMainWindow::renderActiveReportPreview);
    }
    if (QAction *render = d->commandActions.value(QStringLiteral("actionRenderReport"))) {
        render->setEnabled(true);
        connect(render, &QAction::triggered, this, &TessanMainWindow::renderActiveReportToFile);
    }
    // The editor's own buttons, reachable from the Reports menu and the keyboard.
    QMenu *menu = menuBar()->findChild<QMenu *>(QStringLiteral("menuReports"));
    if (!menu)
        return;
    const auto onEditor = [this, reports](const char *button) {
        activateWorkspace(kReportingWorkspace);
        pressEditorButton(reports->findChild<QPushButton *>(QString::fromLatin1(button)));
    };
    QAction *first = menu->actions().value(0);
    const QList<std::tuple<QString, QString, QString, const char *>> entries{
        {tr("New report…"), QStringLiteral("actionNewReport"), tr("Add a report to the project"), "reportAddButton"},
        {tr("Rename report…"), QStringLiteral("actionRenameReport"), tr("Rename the open report"), "reportRenameButton"},
        {tr("Delete report…"), QStringLiteral("actionDeleteReport"), tr("Delete the open report from the project"),
         "reportDeleteButton"},
        {tr("Add grouping level"), QStringLiteral("actionAddGroupLevel"),
         tr("Insert a group header above the detail band and a group footer below it"), "reportAddGroup"},
        {tr("Remove grouping level"), QStringLiteral("actionRemoveGroupLevel"),
         tr("Remove the innermost group header and footer"), "reportRemoveGroup"},
        // The buttons of the other tabs, each shown with its tab.
        {tr("Add report parameter"), QStringLiteral("actionAddReportParameter"),
         tr("Add a parameter to the open report"), "reportParametersAdd"},
        {tr("Remove report parameter…"), QStringLiteral("actionRemoveReportParameter"),
         tr("Remove the selected parameters of the open report"), "reportParametersRemove"},
        {tr("Add data source"), QStringLiteral("actionAddReportDataSource"), tr("Add a data source to the open report"),
         "reportDataSourcesAdd"},
        {tr("Remove data source…"), QStringLiteral("actionRemoveReportDataSource"),
         tr("Remove the selected data sources of the open report"), "reportDataSourcesRemove"},
        {tr("Add schedule"), QStringLiteral("actionAddReportSchedule"), tr("Add a schedule to the open report"),
         "reportScheduleAdd"},
        {tr("Remove schedule"), QStringLiteral("actionRemoveReportSchedule"), tr("Remove the selected schedule"),
         "reportScheduleRemove"},
        {tr("Add schedule override"), QStringLiteral("actionAddScheduleOverride"),
         tr("Add a parameter override to the selected schedule"), "reportScheduleOverrideAdd"},
        {tr("Remove schedule override"), QStringLiteral("actionRemoveScheduleOverride"),
         tr("Remove the selected parameter override of the schedule"), "reportScheduleOverrideRemove"},
        {tr("Add e-mail recipient"), QStringLiteral("actionAddReportRecipient"),
         tr("Add the address typed on the Distribution tab to the recipients"), "reportEmailAdd"},
        {tr("Remove e-mail recipient"), QStringLiteral("actionRemoveReportRecipient"),
         tr("Remove the selected e-mail recipient"), "reportEmailRemove"},
        {tr("Refresh run history"), QStringLiteral("actionRefreshReportRuns"),
         tr("Read the open report's runs from the gateway again"), "reportRunHistoryRefresh"},
        {tr("Download report run…"), QStringLiteral("actionDownloadReportRun"),
         tr("Save the output of the selected run to a file"), "reportRunHistoryDownload"}};
    for (const auto &[text, name, tip, button] : entries) {
        QAction *action = reportAction(this, text, name, tip);
        const char *target = button;
        connect(action, &QAction::triggered, this, [onEditor, target] { onEditor(target); });
        // Enabled as its button is: a click on a disabled one does nothing. Without a report the
        // editor hides its tabs, whose buttons then have no report to act on.
        const bool needsReport = name != QLatin1String("actionNewReport");
        connect(menu, &QMenu::aboutToShow, action, [reports, action, target, needsReport] {
            auto *b = reports->findChild<QPushButton *>(QString::fromLatin1(target));
            action->setEnabled(b && b->isEnabled() && (!needsReport || reports->hasCurrentReport()));
        });
        menu->insertAction(first, action);
        if (name == QLatin1String("actionDeleteReport") || name == QLatin1String("actionRemoveGroupLevel")
            || name == QLatin1String("actionRemoveReportDataSource")
            || name == QLatin1String("actionRemoveReportRecipient"))
            menu->insertSeparator(first);
    }
    // The canvas takes Ctrl+arrow itself while it has the keys (Ctrl+Shift+arrow a grid step);
    // the entries show those keys but leave them to it, so lists and fields keep their own.
    auto *resize = new QMenu(tr("Resi&ze shape"), menu);
    resize->setObjectName(QStringLiteral("menuResizeShape"));
    const struct {
        const char *text;
        const char *label; // in the shortcut list, away from the submenu
        const char *name;
        const char *tip;
        Qt::Key key;
        double dw;
        double dh;
    } resizes[] = {{QT_TR_NOOP("Wider"), QT_TR_NOOP("Resize shape: wider"), "actionShapeWider",
                    QT_TR_NOOP("Make the selected shape one point wider"), Qt::Key_Right, 1, 0},
                   {QT_TR_NOOP("Narrower"), QT_TR_NOOP("Resize shape: narrower"), "actionShapeNarrower",
                    QT_TR_NOOP("Make the selected shape one point narrower"), Qt::Key_Left, -1, 0},
                   {QT_TR_NOOP("Taller"), QT_TR_NOOP("Resize shape: taller"), "actionShapeTaller",
                    QT_TR_NOOP("Make the selected shape one point taller"), Qt::Key_Down, 0, 1},
                   {QT_TR_NOOP("Shorter"), QT_TR_NOOP("Resize shape: shorter"), "actionShapeShorter",
                    QT_TR_NOOP("Make the selected shape one point shorter"), Qt::Key_Up, 0, -1}};
    for (const auto &entry : resizes) {
        QAction *action = reportAction(this, tr(entry.text), QString::fromLatin1(entry.name), tr(entry.tip),
                                       QKeySequence(Qt::ControlModifier | entry.key));
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setProperty("shortcutLabel", tr(entry.label));
        const double dw = entry.dw;
        const double dh = entry.dh;
        connect(action, &QAction::triggered, this, [this, reports, dw, dh] {
            activateWorkspace(kReportingWorkspace);
            reports->layoutCanvas()->resizeSelectedShapes(dw, dh);
        });
        resize->addAction(action);
    }
    menu->insertMenu(first, resize);
    connect(menu, &QMenu::aboutToShow, this, [this, reports, resize] {
        bool shapes = false;
        for (QGraphicsItem *item : reports->layoutCanvas()->scene()->selectedItems())
            shapes = shapes || dynamic_cast<ReportShapeItem *>(item);
        for (QAction *action : resize->actions())
            action->setEnabled(shapes && reportPageCurrent());
    });
    menu->insertSeparator(first);
}

void TessanMainWindow::configureReportEditor()
{
    if (!d->reportEditor)
        return;
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    reports->setTagClient(d->tagClient);
    reports->setKestorContext(baseUrl(), d->accessToken, d->projectName);
    reports->setLiveGatewayUrls({baseUrl()}, d->accessToken);
    // A new project's reports are shown afresh once its document arrives.
    d->reportingFed = false;
}

void TessanMainWindow::handTokenToReports(const QString &token)
{
    if (d->reportRenderClient)
        d->reportRenderClient->setToken(token);
    if (d->reportEditor) {
        reportsOf(d->reportEditor)->setKestorContext(baseUrl(), token, heldProjectName());
        // The preview's socket signs in again with the session's new token.
        reportsOf(d->reportEditor)->setLiveGatewayUrls({baseUrl()}, token);
    }
}

void TessanMainWindow::syncReportEditor()
{
    if (!d->reportEditor)
        return;
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    const QJsonObject project = activeProjectObject(d->bridge->document(), d->bridge->activeProjectName());
    reports->setNamedQueries(project.value(QStringLiteral("namedQueries")).toArray().toVariantList());
    // What the editor wrote itself is already shown; anything else (a new project, a pull, an
    // import or its undo) is loaded afresh.
    const QJsonValue section = project.value(QStringLiteral("reporting"));
    if (d->reportingFed && section == d->reportingInDocument)
        return;
    d->reportingFed = true;
    d->reportingInDocument = section;
    // Only the path here: the folder is made where files are written into it, off the GUI thread.
    reports->setAssetsRoot(projectAssetsPath(d->projectName));
    // A reload (another designer's save, an undone import) keeps the report open that still is there.
    const QString shown = reports->hasCurrentReport() ? reports->currentReport().id : QString();
    reports->setModule(reportingConfigFromJson(section.toObject()));
    const QList<ReportData> loaded = reports->module().reports;
    for (qsizetype i = 1; i < loaded.size() && !shown.isEmpty(); ++i)
        if (loaded.at(i).id == shown)
            reports->setCurrentReportIndex(int(i));
}

void TessanMainWindow::writeReportingIntoProject()
{
    const QJsonObject section = reportingConfigToJson(reportsOf(d->reportEditor)->module());
    d->reportingInDocument = section;
    // Republished, so the project browser, the problems and the recovery snapshot see it.
    d->bridge->setActiveProjectField(QStringLiteral("reporting"), QVariant::fromValue(section));
}

void TessanMainWindow::saveReporting()
{
    if (!d->reportEditor)
        return;
    writeReportingIntoProject();
    // Another save on the gateway waits for the engineer's answer: asking on every keystroke here
    // would open the question inside the editor's own handlers. The edit stays in the project (and
    // its recovery snapshot); the next save asks once.
    if (d->bridge->projectChangedOnGateway())
        return;
    // The bridge keeps one save in flight and sends the newest document after it.
    d->bridge->saveProjectScreens();
}

void TessanMainWindow::openReport(const QString &name)
{
    if (!d->reportEditor)
        return;
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    activateWorkspace(kReportingWorkspace);
    if (name.isEmpty()) {
        setStatus(tr("Report editor."));
        return;
    }
    const ReportConfig module = reports->module();
    for (qsizetype i = 0; i < module.reports.size(); ++i)
        if (module.reports.at(i).name == name) {
            reports->setCurrentReportIndex(int(i));
            break;
        }
    setStatus(tr("Opened report \"%1\".").arg(kestornet::shownTypedValue(name)));
}

bool TessanMainWindow::reportPageCurrent() const
{
    return d->reportEditor && d->centralStack && d->centralStack->currentWidget() == d->reportEditor;
}

void TessanMainWindow::renderAfterSave(const QString &title, std::function<void()> openDialog)
{
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    QPointer<TessanMainWindow> self(this);
    auto opened = std::make_shared<bool>(false);
    // The save may have answered before another project opened, the uploads after: the render
    // belongs to the project it was asked in.
    const quint64 opening = d->projectOpenings;
    const auto step = [self, title, opened, openDialog, opening] {
        if (!self || *opened)
            return;
        *opened = true;
        if (self->d->projectOpenings != opening) {
            self->tellRenderDropped();
            return;
        }
        // A picture the gateway refused is missing from what it renders: say which first.
        const QHash<QString, QString> refused = reportsOf(self->d->reportEditor)->refusedAssetUploads();
        if (!refused.isEmpty()) {
            // Opened, never waited on: this step runs from the answer to the save or the uploads.
            // A box still up from an earlier render gives way, unanswered, to this one.
            if (self->d->refusedAssetsBox) {
                self->d->refusedAssetsBox->disconnect(self);
                self->d->refusedAssetsBox->close();
            }
            auto *box = new QMessageBox(QMessageBox::Warning, title,
                                        tr("These pictures could not be uploaded to the gateway, so the report renders "
                                           "without them:\n\n%1")
                                            .arg(refusedPicturesList(refused)),
                                        QMessageBox::NoButton, self);
            box->setObjectName(QStringLiteral("reportRefusedAssets"));
            // Picture names and the gateway's reasons.
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            QPushButton *go = box->addButton(tr("Render anyway"), QMessageBox::AcceptRole);
            QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
            box->setDefaultButton(go);
            box->setEscapeButton(cancel);
            self->d->refusedAssetsBox = box;
            // An opening closes the box unanswered (loadAndOpenProject).
            connect(box, &QDialog::finished, self, [box, go, openDialog] {
                if (box->clickedButton() == go)
                    openDialog();
            });
            box->open();
            return;
        }
        openDialog();
    };
    // The editor's module goes into the project first, then the project to the gateway.
    writeReportingIntoProject();
    saveReportingThen([self, reports, step] {
        if (!self)
            return;
        if (!reports->hasPendingAssetUploads()) {
            step();
            return;
        }
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(reports, &ReportEditorWidget::assetUploadsFinished, self, [once, step] {
            QObject::disconnect(*once);
            step();
        });
    });
}

void TessanMainWindow::renderActiveReportPreview()
{
    ReportEditorWidget *reports = d->reportEditor ? reportsOf(d->reportEditor) : nullptr;
    if (!reports || !reports->hasCurrentReport()) {
        ui::showNotice(d->renderNoticeBox, this, QMessageBox::Information, tr("Render preview"),
                       tr("Open a report in the report editor before previewing."), QStringLiteral("renderNoticeBox"));
        return;
    }
    if (!d->reportRenderClient) {
        ui::showNotice(d->renderNoticeBox, this, QMessageBox::Warning, tr("Render preview"),
                       tr("Kestor connection is not configured."), QStringLiteral("renderNoticeBox"));
        return;
    }
    const ReportData report = reports->currentReport();
    const QString project = d->projectName;
    const quint64 opening = d->projectOpenings;
    askReportParameters(this, report.parameters, [this, project, report, opening](const QJsonObject &values) {
        // The report asked about belongs to the project open then.
        if (d->projectOpenings != opening) {
            setStatus(tr("Not previewed: another project was opened while its parameters were asked."));
            return;
        }
        QPointer<TessanMainWindow> self(this);
        renderAfterSave(tr("Render preview"), [self, project, report, values] {
            if (!self)
                return;
            auto *dialog = new RenderPreviewDialog(project, report.name, values, self->d->reportRenderClient, self);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        });
    });
}

void TessanMainWindow::renderActiveReportToFile()
{
    ReportEditorWidget *reports = d->reportEditor ? reportsOf(d->reportEditor) : nullptr;
    if (!reports || !reports->hasCurrentReport()) {
        ui::showNotice(d->renderNoticeBox, this, QMessageBox::Information, tr("Render report"),
                       tr("Open a report in the report editor before rendering."), QStringLiteral("renderNoticeBox"));
        return;
    }
    if (!d->reportRenderClient) {
        ui::showNotice(d->renderNoticeBox, this, QMessageBox::Warning, tr("Render report"),
                       tr("Kestor connection is not configured."), QStringLiteral("renderNoticeBox"));
        return;
    }
    const ReportData report = reports->currentReport();
    const QString project = d->projectName;
    QPointer<TessanMainWindow> self(this);
    renderAfterSave(tr("Render report"), [self, project, report] {
        if (!self)
            return;
        auto *dialog = new RenderReportDialog(project, report.name, report.parameters, self->d->reportRenderClient,
                                              report.format, self);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
}

namespace {

// The shape the layout's arrange commands act on: the one selected, as its own menu's are on the shape clicked.
ReportShapeItem *soleSelectedShape(const ReportLayoutCanvas *canvas)
{
    ReportShapeItem *sole = nullptr;
    for (QGraphicsItem *item : canvas->scene()->selectedItems())
        if (auto *shape = dynamic_cast<ReportShapeItem *>(item)) {
            if (sole)
                return nullptr;
            sole = shape;
        }
    return sole;
}

} // namespace

bool TessanMainWindow::reportCanvasCommand(const QString &op)
{
    if (!reportPageCurrent())
        return false;
    ReportLayoutCanvas *canvas = reportsOf(d->reportEditor)->layoutCanvas();
    // What picks, copies or changes shapes needs the focus on the layout: from a list beside it the keys are the list's.
    const bool onLayout = hasEditFocus(canvas);
    if (op == QLatin1String("copy")) {
        if (onLayout)
            canvas->copySelectedShapes();
    } else if (op == QLatin1String("paste")) {
        if (onLayout)
            canvas->pasteShapes();
    } else if (op == QLatin1String("duplicate")) {
        if (onLayout)
            canvas->duplicateSelectedShapes();
    } else if (op == QLatin1String("delete")) {
        if (onLayout)
            canvas->deleteSelectedShapes();
    } else if (op == QLatin1String("selectAll")) {
        if (onLayout)
            canvas->selectAllShapes();
    } else if (op == QLatin1String("deselect")) {
        if (onLayout)
            canvas->scene()->clearSelection();
    } else if (op == QLatin1String("front") || op == QLatin1String("back")) {
        if (ReportShapeItem *shape = onLayout ? soleSelectedShape(canvas) : nullptr)
            shape->restack(op == QLatin1String("front"));
    } else if (op == QLatin1String("zoomIn"))
        canvas->zoomIn();
    else if (op == QLatin1String("zoomOut"))
        canvas->zoomOut();
    else if (op == QLatin1String("fit"))
        canvas->zoomFit();
    else if (op == QLatin1String("actual"))
        canvas->zoom100();
    else
        return false;
    return true;
}

QWidget *TessanMainWindow::reportLayoutView() const
{
    return reportsOf(d->reportEditor)->layoutCanvas();
}

void TessanMainWindow::applyReportEditState()
{
    ReportEditorWidget *reports = reportsOf(d->reportEditor);
    const bool open = reports->hasCurrentReport();
    bool shapes = false;
    for (QGraphicsItem *item : reports->layoutCanvas()->scene()->selectedItems())
        shapes = shapes || dynamic_cast<ReportShapeItem *>(item);
    d->cutAction->setEnabled(false);
    const bool onLayout = editKeysReachable();
    // Restacking and duplicating have no counterpart in a text field: there the keys are the field's.
    const bool layoutFocused = hasEditFocus(reports->layoutCanvas());
    // A band's shapes have a drawing order but no levels or groups: to front and to back only.
    const bool restackable = layoutFocused && soleSelectedShape(reports->layoutCanvas());
    for (QAction *action : std::as_const(d->arrangeActions))
        action->setEnabled(restackable && (action->objectName() == QLatin1String("actionArrange_front")
                                           || action->objectName() == QLatin1String("actionArrange_back")));
    d->copyAction->setEnabled(shapes && onLayout);
    d->duplicateAction->setEnabled(shapes && layoutFocused);
    d->deleteAction->setEnabled(shapes && onLayout);
    // Shapes come from the system clipboard; with none there, Paste has nothing to add.
    d->pasteAction->setEnabled(open && onLayout && reports->layoutCanvas()->canPasteShapes());
    d->selectAllAction->setEnabled(open && onLayout);
    // With nothing picked there is nothing to let go of.
    d->deselectAction->setEnabled(open && onLayout && !reports->layoutCanvas()->scene()->selectedItems().isEmpty());
}

} // namespace ostrel::tessan
