#pragma once
// What the report editor holds; only the editor's own files include this.
#include "reports/ReportOpenCell.h"
#include "reports/ReportEditorWidget.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportLayoutPropertyDock.h"

#include "clients/KestorTagClient.h"
#include "model/NamedQuery.h"

#include <QJsonObject>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QWidget;

namespace ostrel::tessan {

class ReportRulerHorizontal;
class ReportRulerVertical;

struct ReportEditorWidget::Private {
    ReportConfig module;
    int current = -1;
    bool populating = false;
    bool connected = false;
    QString assetsRoot;
    QString baseUrl;
    QString token;
    QString projectName;
    QList<NamedQuery> namedQueries;
    QPointer<KestorTagClient> tagClient;
    QUndoStack *undoStack = nullptr;
    QNetworkAccessManager *network = nullptr;
    ReportAssetClient *assets = nullptr;
    int currentSchedule = -1;
    // The report the tabs were last filled for, and where the engineer was in it when a module was
    // loaded over it (a reload, an undo): filled again, it shows that schedule, not the first, and
    // the text fields keep their cursors.
    QString filledFor;
    // The assets folder (the project) the tabs were filled in: kept places are of that project only.
    QString filledIn;
    struct Place {
        QString report;
        int schedule = -1;
        int descriptionCursor = -1;
        int pathCursor = -1;
        int cronCursor = -1;
        OpenCell parameterCell;
        OpenCell overrideCell;
        QList<ReportPick> picks;
        ReportLayoutPropertyDock::Typing typing;
    } kept;
    // What is picked on the layout and typed in its pane, taken before a refill empties them.
    void holdPane(Place &place) const;
    // The module as the last step (or load) left it, and what the commit under way stands for.
    QJsonObject recorded;
    bool layoutCommit = false;
    bool replaying = false;

    // Shell.
    QComboBox *selector = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *renameButton = nullptr;
    QPushButton *exportButton = nullptr;
    QPushButton *previewButton = nullptr;
    QStackedWidget *content = nullptr;
    QWidget *emptyState = nullptr;
    QLabel *emptyIcon = nullptr;
    QTabWidget *tabs = nullptr;

    // General.
    QPlainTextEdit *description = nullptr;
    QComboBox *format = nullptr;
    QComboBox *pageSize = nullptr;
    QComboBox *orientation = nullptr;

    // Parameters and data sources.
    QTableWidget *parameters = nullptr;
    QTableWidget *dataSources = nullptr;
    // The height of a tag-history row, for a readable definition and for one that is not (0: not measured).
    int historyRowHeights[2] = {0, 0};
    bool placingSourceEditors = false;
    // The data-source rows that have their editors now.
    QList<QPersistentModelIndex> sourceRowsShown;

    // Schedule and distribution.
    QListWidget *scheduleList = nullptr;
    QPushButton *removeSchedule = nullptr;
    QCheckBox *scheduleEnabled = nullptr;
    QComboBox *scheduleMode = nullptr;
    QWidget *simplePanel = nullptr;
    QWidget *advancedPanel = nullptr;
    QComboBox *frequency = nullptr;
    QTimeEdit *time = nullptr;
    QLineEdit *cron = nullptr;
    QLabel *cronStatus = nullptr;
    QComboBox *timezone = nullptr;
    QTableWidget *overrides = nullptr;
    QListWidget *recipients = nullptr;
    QLineEdit *recipientEntry = nullptr;
    QLineEdit *filePath = nullptr;

    // Layout.
    ReportLayoutCanvas *canvas = nullptr;
    // Shown in the window's Properties dock, which may go first when the window closes.
    QPointer<ReportLayoutPropertyDock> dock;
    ReportShapePalette *palette = nullptr;
    ReportRulerHorizontal *rulerH = nullptr;
    ReportRulerVertical *rulerV = nullptr;
    QWidget *rulerCorner = nullptr;
    QPushButton *addGroup = nullptr;
    QPushButton *removeGroup = nullptr;
    QLabel *zoomLabel = nullptr;

    // Run history.
    QTableWidget *runs = nullptr;
    QPushButton *downloadRun = nullptr;
    QLabel *runsCut = nullptr;
    QPointer<QNetworkReply> runsReply;
    // The box telling why the last download failed, while it is up.
    QPointer<QMessageBox> downloadFailedBox;
    // The box telling of a data-source loop undone, while it is up.
    QPointer<QMessageBox> loopNotice;
    // The box refusing an e-mail address, while it is up.
    QPointer<QMessageBox> emailRefusedBox;
    // Counts the runs requests, so that a list read after a newer request was sent is dropped.
    quint64 runsAsked = 0;
};

// Every lookup of a report takes the first one with the id.
int reportIndexById(const ReportConfig &module, const QString &id);

} // namespace ostrel::tessan
