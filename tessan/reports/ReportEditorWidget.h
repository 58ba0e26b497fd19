#pragma once

#include "model/ReportDefinition.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <memory>

class QUndoStack;

namespace ostrel::tessan {

class KestorTagClient;
class ReportAssetClient;
class ReportDataSourceEditor;
class ReportLayoutCanvas;
class ReportLayoutPropertyDock;
class ReportShapePalette;

// The editor of the project's reporting module: the report list with its commands
// and seven tabs (Layout, General, Parameters, Data sources, Schedule, Distribution,
// Run history). It keeps a working copy of the module, writes every edit into it at
// once and hands the whole module out through moduleChanged; it renders nothing
// itself. The layout canvas and the property dock find the current report by id
// through reportById, so nothing outside keeps a pointer into the module.
class ReportEditorWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ReportEditorWidget(QWidget *parent = nullptr);
    ~ReportEditorWidget() override;

    void setModule(const ReportConfig &module);
    ReportConfig module() const;
    ReportData currentReport() const;
    bool hasCurrentReport() const;
    int currentReportIndex() const;
    void setCurrentReportIndex(int index);

    void setKestorContext(const QString &baseUrl, const QString &token, const QString &projectName);
    void setTagClient(KestorTagClient *client);
    void setUndoStack(QUndoStack *stack);
    // The gateway and token of the layout's live tag preview; called again as either changes.
    void setLiveGatewayUrls(const QStringList &urls, const QString &token);
    void setNamedQueries(const QVariantList &queries);
    void setAssetsRoot(const QString &assetFolder);
    void syncAssets();
    void refreshRunHistory();
    bool hasPendingAssetUploads() const;
    // Pictures the gateway refused, by file name, with its reason.
    QHash<QString, QString> refusedAssetUploads() const;

    // What the main window puts into its docks.
    ReportShapePalette *shapePalette() const;
    ReportLayoutPropertyDock *propertyDock() const;
    ReportLayoutCanvas *layoutCanvas() const;
    ReportAssetClient *assetClient() const;

    // The first report with this id in the working module, or null.
    ReportData *reportById(const QString &id);

public slots:
    void onAddReport(const QString &folderPath = QString());

signals:
    void moduleChanged(const ostrel::tessan::ReportConfig &module);
    void previewRequested();
    void renderRequested();
    void assetUploadsFinished();
    // A line for the window's status bar.
    void statusMessage(const QString &message);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;

    // Shell (ReportEditorWidget.cpp).
    void buildUI();
    QWidget *buildGeneralTab();
    void onReportSelected(int index);
    void addReport(const QString &name);
    void onDeleteReport();
    void deleteCurrentReport();
    void onRenameReport();
    void renameCurrentReport(const QString &name);
    // Where a question was asked: the gateway and project the module came from.
    struct Asked {
        QString baseUrl;
        QString projectName;
    };
    Asked askedHere() const;
    bool stillHere(const Asked &asked) const;
    // Whether the report `id` is still the current one of the project asked in; if not, says so with `notOpen`.
    bool stillOpen(const Asked &asked, const QString &id, const QString &notOpen);
    void commitEdits();
    void syncCurrentReport();
    void populateCurrentReport();
    void selectReport(int index);
    void showReportTabs(bool show);
    void updateRenderButtons();
    void refreshEmptyStateIcon();
    void clearReportPointers();
    void emitModule();
    // Undo steps of the edits the layout commands do not record (Edit menu, Ctrl+Z).
    QJsonObject historyState() const;
    void recordStep();
    void replayStep(const QJsonObject &from, const QJsonObject &target);

    // Parameters and data sources (ReportEditorSources.cpp).
    QWidget *buildParametersTab();
    QWidget *buildDataSourcesTab();
    void populateSources(const ReportData &report);
    void syncSources(ReportData &report);
    void onAddParameter();
    void onRemoveParameter();
    void onAddDataSource();
    void onRemoveDataSource();
    void addParameterRow(const ReportParameter &parameter);
    void addDataSourceRow(const ReportDataSource &source);
    QList<ReportDataSource> collectDataSources();
    void refreshHistoryParameterChoices();
    void fitDataSourceRowHeights();
    // A data-source row keeps its values in its name cell; its editors are made only while it is
    // on screen (or near it), so a report of thousands of sources loads at once.
    ReportDataSourceEditor *dataSourceEditor(int row);
    void placeDataSourceEditors();
    // Tab or Shift+Tab in the data-source table: whether it found the next place for the focus.
    bool stepDataSourceFocus(bool next);
    // Shift+Tab into the table from the control after it: the last row's last field.
    bool focusLastDataSourceField();
    void bringDataSourceRowOn(int row, int column);
    int historyRowHeight(const QString &definition);
    bool guardDataSourceLoop();
    // "Remove <noun> "<name>"?" opened without waiting; `remove` runs on Remove.
    void confirmRemoveRow(const QString &title, const QString &noun, const QString &name, std::function<void()> remove);

    // Schedules and distribution (ReportEditorSchedule.cpp).
    QWidget *buildScheduleTab();
    QWidget *buildDistributionTab();
    void populateSchedules(const ReportData &report);
    void syncSchedules(ReportData &report);
    void rebuildScheduleList();
    void loadScheduleIntoControls(const ReportSchedule &schedule, bool shownAlready = false);
    void storeScheduleFromControls(ReportSchedule &schedule);
    void onScheduleSelectionChanged(int row);
    void onScheduleModeChanged(int index);
    void onCronChanged(const QString &text);
    void onAddSchedule();
    void onRemoveSchedule();
    void onAddEmail();
    void onRemoveEmail();

    // Layout tab (ReportEditorLayout.cpp).
    QWidget *buildLayoutTab();
    std::function<void()> editRefresh();
    int detailBandIndex() const;
    int groupLevelCount() const;
    void updateGroupButtons();
    void onAddGroupLevel();
    void onRemoveGroupLevel();
    // Takes out the group-header and group-footer around the detail band (as given, for the undo step).
    void removeInnermostGroupLevel(ReportBand header, ReportBand footer);
    void wireDockEdits();
    ReportLayout *currentLayout();

    // Run history and assets (ReportEditorRuns.cpp).
    QWidget *buildRunHistoryTab();
    void onRunHistoryReplyFinished();
    void onDownloadRun();
    void downloadRun(const QString &reportName, const QString &runId, const QString &file);
};

} // namespace ostrel::tessan
