#pragma once

#include "model/ReportLayoutCommands.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QHash>
#include <QJsonArray>
#include <QLineF>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileSystemWatcher;
class QUndoStack;

namespace ostrel::tessan {

class ReportBindingEngine;
class ReportLayoutScene;
class ReportPageItem;
class ReportTagSubscriber;
struct ReportData;
struct ReportShape;

// A picked item by what it shows: the page (both ids empty), a band, or a shape of a band.
struct ReportPick {
    QString bandId;
    QString shapeId;
    bool page = false;
    bool operator==(const ReportPick &) const = default;
};

// The band layout of one report on a zoomable page: shapes are dropped from the
// palette, selected (Tab walks the bands and their shapes), nudged, resized, copied,
// pasted, duplicated and deleted as undo steps on the editor's stack. The report is looked up
// by id on every use, never kept.
class ReportLayoutCanvas : public QGraphicsView
{
    Q_OBJECT
public:
    using ReportResolver = std::function<ReportData *(const QString &id)>;
    static constexpr double kMaxZoom = 20;
    static constexpr double kMinZoom = 0.05;

    explicit ReportLayoutCanvas(QWidget *parent = nullptr);
    ~ReportLayoutCanvas() override;

    void setReport(ReportData *report);
    void refreshPageGeometry();
    // The report's tag data sources changed: the live preview follows them.
    void syncLiveTags();
    ReportData *currentReport() const;
    QString reportId() const { return m_hasReport ? m_reportId : QString(); }
    ReportLayoutResolver layoutResolver() const;

    void setReportResolver(ReportResolver resolver) { m_reportResolver = std::move(resolver); }
    void setUndoStack(QUndoStack *stack);
    QUndoStack *undoStack() const { return m_undoStack; }
    void setAssetsDir(const QString &dir);
    QString assetsDir() const { return m_assetsDir; }
    // Picture files the image items show are watched, so one rewritten under the same name (a
    // pull, another program) is read again; its stamp changes whenever its file may have. Only
    // files inside the assets folder are watched, only while an item shows them, and only this
    // many; others are read once and have stamp 0.
    static constexpr qsizetype kMaxWatchedPictures = 256;
    void watchPicture(const QString &path);
    quint64 pictureStamp(const QString &path) const;
    // The live preview's gateway and token: another gateway makes a new connection and drops the
    // former one's values; another token signs the same connection in again.
    void setKestorUrls(const QStringList &urls, const QString &token);
    QStringList kestorUrls() const { return m_kestorUrls; }
    ReportTagSubscriber *tagSubscriber() const { return m_tagSubscriber; }

    double gridStep() const;
    bool snapEnabled() const { return m_snapEnabled; }
    bool rulersVisible() const { return m_rulersVisible; }
    double zoom() const { return m_zoom; }
    ReportBindingEngine *bindingEngine() const { return m_bindingEngine.get(); }
    ReportLayoutScene *layoutScene() const { return m_scene; }
    ReportPageItem *pageItem() const { return m_page; }
    QList<QLineF> alignGuides() const { return m_alignGuides; }

    // Change notices for edits that touch one shape's record, or one band's list of
    // shapes: only those items follow and repaint (everything does if they cannot).
    std::function<void()> shapeRefresh(const QString &bandId, const QString &shapeId);
    std::function<void()> bandRefresh(const QString &bandId);
    // One refresh for a step over several bands or shapes.
    std::function<void()> bandsRefresh(const QStringList &bandIds);
    std::function<void()> shapesRefresh(const QList<std::pair<QString, QString>> &ids);

    // A band's border, a shape's handle or the picked shapes are being dragged: what the canvas
    // shows moved, nothing is committed until the drag lands as its one step.
    void noteDrag() { emit layoutDragged(); }

    // The shape a palette drop of `kind` creates at band point (x, y).
    static ReportShape droppedShape(const QString &kind, double x, double y);

public slots:
    void zoomIn();
    void zoomOut();
    void zoomFit();
    void zoom100();
    void setSnapEnabled(bool enabled);
    void setGridVisible(bool visible);
    void setRulersVisible(bool visible);
    void setGridStep(double step);
    void deleteSelectedShapes();
    void nudgeSelectedShapes(double dx, double dy);
    // Width and height from the top-left corner, folded per run like the nudge.
    void resizeSelectedShapes(double dw, double dh);
    void selectAllShapes();
    void copySelectedShapes();
    void pasteShapes();
    // A report is shown and the clipboard holds shapes copied from one.
    bool canPasteShapes() const;
    void duplicateSelectedShapes();
    // A shape of that kind at the top left of the selected band (the band of the selected
    // shape, else the detail band), as a drop there would add it; it comes selected.
    void addShapeOfKind(const QString &kind);
    void setAlignGuides(const QList<QLineF> &guides);
    void clearAlignGuides();
    // The picked page, bands and shapes by id, and the same picked again where a rebuild of the
    // items (a reload of the report) left them; one change of the selection.
    QList<ReportPick> picks() const;
    void pickAgain(const QList<ReportPick> &picks);

signals:
    // The picked items, the one picked last first; several picked at once (a rubber band, select
    // all) in reading order, top to bottom, then left to right.
    void selectionChanged(const QList<QGraphicsItem *> &items);
    void zoomChanged(double factor);
    void layoutEdited();
    void layoutDragged();
    // The live preview's token was refused; setKestorUrls with a fresh one brings it back.
    void liveTokenRefused();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private slots:
    void onSceneSelectionChanged();

private:
    void pictureFileChanged(const QString &path);
    void pictureFolderChanged(const QString &folder);
    void forgetPictures();
    // The clean absolute form of a picture path inside the assets folder, else empty.
    QString pictureKey(const QString &path) const;
    void unwatchPicture(const QString &key);
    // Drops the watches of files that no image item shows any more.
    void dropUnshownPictures();
    void pictureLayoutEdited();
    void setupScene();
    std::function<void()> makeRefresh();
    std::function<void()> scopedRefresh(std::function<bool(ReportPageItem *)> sync);
    void applySceneRect();
    void insertShapes(const QJsonArray &items, double offset);
    // Exactly the shapes of these ids picked, told as one change of the selection.
    void pickOnly(const QSet<QString> &shapeIds);
    QJsonArray selectedShapesJson() const;
    // Selects the next (or previous) band or shape after the selection; false past either end.
    bool walkItems(bool next);

    ReportLayoutScene *m_scene = nullptr;
    ReportPageItem *m_page = nullptr;
    bool m_hasReport = false;
    QString m_reportId;
    ReportData *m_report = nullptr;
    ReportResolver m_reportResolver;
    QUndoStack *m_undoStack = nullptr;
    bool m_snapEnabled = true;
    bool m_rulersVisible = true;
    QString m_assetsDir;
    // The assets folder, clean and absolute, with a closing slash; empty without one.
    QString m_assetsPrefix;
    QFileSystemWatcher *m_pictureWatcher = nullptr;
    // The watched pictures, each with the stamp of its latest change notice.
    QHash<QString, quint64> m_pictureStamps;
    quint64 m_pictureChanges = 0;
    // A scan at the cap freed nothing: every watched picture is shown, and stays so until an
    // edit or another folder, so loads past the cap do not scan the items again each.
    bool m_picturesAllShown = false;
    double m_zoom = 1.0;
    QList<QLineF> m_alignGuides;
    std::unique_ptr<ReportBindingEngine> m_bindingEngine;
    ReportTagSubscriber *m_tagSubscriber = nullptr;
    QStringList m_kestorUrls;
    QString m_kestorToken;
    qsizetype m_selectedCount = 0;
    // The picked items by band and shape id, the one picked last first (an item can go while its key stays).
    QStringList m_pickOrder;
    // Arrow (and Ctrl+arrow) presses fold into one step while this stays; a new selection or leaving the canvas ends the run.
    quint64 m_nudgeRun = 0;
};

} // namespace ostrel::tessan
