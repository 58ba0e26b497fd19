/*
 * Lets a user lay out a report's page by dropping, selecting, moving, resizing, copying and
 * walking through shapes in a graphics view. An edit goes from an input handler into an undo
 * command holding ids and a layout resolver; the command's refresh callback syncs the page items
 * and emits layoutEdited. Reports are looked up by id at the time of use, so setReport must run
 * before editing does anything. Selection lives in the scene, while m_pickOrder and m_nudgeRun
 * follow it. Beside this the canvas stamps changed picture files for repainting, and rebuilds its
 * live tag subscriber when the gateway urls change.
 */
#include "reports/ReportLayoutCanvas.h"

#include "reports/ReportBandItem.h"
#include "reports/ReportBindingEngine.h"
#include "reports/ReportPageItem.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShapeKinds.h"
#include "reports/ReportShapePalette.h"

#include "clients/ReportTagSubscriber.h"
#include "graphtools/KeyboardWalk.h"
#include "model/OffThread.h"
#include "model/ReportDefinition.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFocusEvent>
#include <QHash>
#include <QGraphicsSceneContextMenuEvent>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::tessan {

namespace {

// The payload under this type is a shape kind's name as UTF-8 text. The type below carries a JSON
// array whose elements hold a "bandId" and a "shape", as selectedShapesJson writes and
// insertShapes reads them.
const QString kShapeKindMime = QStringLiteral("application/x-ostrel-report-shape");
const QString kShapesMime = QStringLiteral("application/x-ostrel-report-shapes");
// The clipboard may come from any program: more than this is no copy of shapes this designer made.
constexpr qsizetype kMaxPasteBytes = 16 * 1024 * 1024;
// A longer array is treated as an empty one in pasteShapes, so nothing is inserted rather than the
// first thousand.
constexpr qsizetype kMaxPastedShapes = 1000;
// Checked in dropEvent on the raw bytes, before they are decoded to a string.
constexpr qsizetype kMaxDroppedKindBytes = 64;

// Pasted shapes may come from any program: the size is held to what the property dock sets
// and the corner to the band, where a drop would put it.
void fitPastedShape(ReportShape &shape, const QRectF &band)
{
    // Raising hi to lo keeps std::clamp defined when a range is reversed, since it must not be
    // called with hi below lo. NaN and infinity take the fallback, as clamping a NaN would hand it
    // back unchanged.
    const auto within = [](double v, double lo, double hi, double fallback) {
        return std::isfinite(v) ? std::clamp(v, lo, std::max(lo, hi)) : fallback;
    };
    // A width of 5000 becomes 2000, -3 becomes 0 and a NaN becomes 100.
    shape.width = within(shape.width, 0, 2000, 100);
    shape.height = within(shape.height, 0, 2000, 20);
    // The limits apply to the top-left corner alone, so a wide shape may still reach past the
    // band's right edge.
    shape.x = within(shape.x, band.left(), band.right(), band.left());
    shape.y = within(shape.y, band.top(), band.bottom(), band.top());
}

// A tag type without a body: it is used as the type argument of serialQueue in pasteShapes, which
// ties the pastes to one queue.
struct PasteQueue;

// Rounds to the nearest whole number with halves going away from zero, so snapping is the same on
// both sides of the origin: 2.5 gives 3 and -2.5 gives -3, where a plain floor(value + 0.5) would
// give -2.
double roundHalfAwayCanvas(double value)
{
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

// Builds the starting properties by testing the kind's name in turn; the three lambdas hold the
// sets that several kinds share. A kind matched by no test gets an empty object, so a new kind
// needs a branch here and, unless 100 by 20 suits it, one in dropSize.
QJsonObject dropProperties(const QString &kind)
{
    const QString black = QStringLiteral("#000000");
    const auto dataComponent = [&](const char *title, const char *fields) {
        return QJsonObject{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("dataSource"), QString()},
                           {QStringLiteral("fields"), QString::fromUtf8(fields)},
                           {QStringLiteral("value"), QString()}};
    };
    const auto text = [&](const QString &content) {
        return QJsonObject{{QStringLiteral("text"), content},
                           {QStringLiteral("fontFamily"), QStringLiteral("Sans Serif")},
                           {QStringLiteral("fontSize"), 10},
                           {QStringLiteral("fontWeight"), QStringLiteral("normal")},
                           {QStringLiteral("fontStyle"), QStringLiteral("normal")},
                           {QStringLiteral("color"), black},
                           {QStringLiteral("alignH"), QStringLiteral("left")},
                           {QStringLiteral("alignV"), QStringLiteral("top")}};
    };
    const auto figure = [&] {
        return QJsonObject{{QStringLiteral("fill"), QStringLiteral("transparent")},
                           {QStringLiteral("stroke"), black},
                           {QStringLiteral("strokeWidth"), 1}};
    };
    if (kind == QLatin1String("table") || kind == QLatin1String("simpleTable")) {
        const bool simple = kind == QLatin1String("simpleTable");
        // Both table kinds differ in title and starting grid alone: the simple one begins with 2
        // columns and 3 rows, the other with 3 and 4.
        QJsonObject p = dataComponent(simple ? "Simple Table" : "Table", "value");
        p.insert(QStringLiteral("columns"), simple ? 2 : 3);
        p.insert(QStringLiteral("rows"), simple ? 3 : 4);
        p.insert(QStringLiteral("stroke"), black);
        p.insert(QStringLiteral("strokeWidth"), 1);
        return p;
    }
    if (kind == QLatin1String("crossTab")) {
        QJsonObject p = dataComponent("CrossTab", "row,column,value");
        p.insert(QStringLiteral("columns"), 4);
        p.insert(QStringLiteral("rows"), 4);
        p.insert(QStringLiteral("headerFill"), QStringLiteral("#f0f0f0"));
        p.insert(QStringLiteral("stroke"), black);
        p.insert(QStringLiteral("strokeWidth"), 1);
        return p;
    }
    if (kind == QLatin1String("labels")) {
        QJsonObject p = dataComponent("Labels", "value");
        p.insert(QStringLiteral("value"), QStringLiteral("Label"));
        p.insert(QStringLiteral("columns"), 3);
        p.insert(QStringLiteral("rows"), 4);
        p.insert(QStringLiteral("text"), QStringLiteral("Label"));
        p.insert(QStringLiteral("fontFamily"), QStringLiteral("Sans Serif"));
        p.insert(QStringLiteral("fontSize"), 10);
        p.insert(QStringLiteral("color"), black);
        return p;
    }
    if (kind == QLatin1String("label"))
        return text(QStringLiteral("Label"));
    if (kind == QLatin1String("textField"))
        return text(QString());
    if (kind == QLatin1String("image"))
        return {{QStringLiteral("src"), QString()}, {QStringLiteral("fit"), QStringLiteral("contain")}};
    if (kind == QLatin1String("barcode")) {
        QJsonObject p = dataComponent("", "value");
        p.insert(QStringLiteral("value"), QStringLiteral("1234567890"));
        p.insert(QStringLiteral("format"), QStringLiteral("code128"));
        p.insert(QStringLiteral("color"), black);
        return p;
    }
    // The suffix alone is not enough: the name must also be a known data component kind. The
    // accent colour is written as text from the theme in force at the drop, so a later theme
    // change does not alter shapes already made.
    if (kind.endsWith(QLatin1String("Chart")) && isDataComponentKind(kind)) {
        QJsonObject p = dataComponent("", "x,value");
        p.insert(QStringLiteral("stroke"), black);
        p.insert(QStringLiteral("accent"), tokenHex(ColorToken::accent));
        return p;
    }
    if (kind == QLatin1String("rectangle")) {
        QJsonObject p = figure();
        p.insert(QStringLiteral("cornerRadius"), 0);
        return p;
    }
    if (kind == QLatin1String("line"))
        return {{QStringLiteral("stroke"), black}, {QStringLiteral("strokeWidth"), 1}, {QStringLiteral("direction"), QStringLiteral("tlbr")}};
    if (kind == QLatin1String("ellipse") || kind == QLatin1String("star") || kind == QLatin1String("polygon"))
        return figure();
    return {};
}

// Starting size in the same units as a shape's x and y. Kinds without a branch, "label" among
// them, take the last return of 100 by 20. The line's height of 1 makes it start out nearly level.
QSizeF dropSize(const QString &kind)
{
    if (kind == QLatin1String("table"))
        return {240, 96};
    if (kind == QLatin1String("crossTab"))
        return {240, 120};
    if (kind == QLatin1String("simpleTable"))
        return {180, 72};
    if (kind == QLatin1String("labels"))
        return {216, 144};
    if (kind == QLatin1String("textField"))
        return {120, 20};
    if (kind == QLatin1String("image"))
        return {80, 80};
    if (kind == QLatin1String("barcode"))
        return {160, 48};
    if (kind.endsWith(QLatin1String("Chart")) && isDataComponentKind(kind))
        return {240, 144};
    if (kind == QLatin1String("rectangle"))
        return {80, 40};
    if (kind == QLatin1String("line"))
        return {100, 1};
    if (kind == QLatin1String("ellipse") || kind == QLatin1String("star") || kind == QLatin1String("polygon"))
        return {72, 72};
    return {100, 20};
}

} // namespace

ReportLayoutCanvas::ReportLayoutCanvas(QWidget *parent)
    : QGraphicsView(parent)
    , m_bindingEngine(std::make_unique<ReportBindingEngine>())
{
    setObjectName(QStringLiteral("reportLayoutCanvas"));
    // Run once at the end of the setup and again on every theme change. It needs the scene to set
    // the background brush, which is why setupScene comes before the first call.
    const auto applyLook = [this] {
        setStyleSheet(QStringLiteral("background: %1; border: none;").arg(tokenHex(ColorToken::inputBg)));
        if (m_scene)
            m_scene->setBackgroundBrush(tokenColor(ColorToken::inputBg));
    };
    setRenderHint(QPainter::Antialiasing);
    // Every item's bounds hold all it paints, antialiased edges too.
    setOptimizationFlag(DontAdjustForAntialiasing, true);
    setDragMode(RubberBandDrag);
    setTransformationAnchor(AnchorUnderMouse);
    setResizeAnchor(AnchorUnderMouse);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setupScene();
    applyLook();
    m_pictureWatcher = new QFileSystemWatcher(this);
    // The file notice covers pictures that exist and are watched themselves; the folder notice
    // covers those that were missing or replaced. Both end in a higher stamp and a repaint.
    connect(m_pictureWatcher, &QFileSystemWatcher::fileChanged, this, &ReportLayoutCanvas::pictureFileChanged);
    connect(m_pictureWatcher, &QFileSystemWatcher::directoryChanged, this, &ReportLayoutCanvas::pictureFolderChanged);
    // An edit may have removed a picture or changed its source.
    connect(this, &ReportLayoutCanvas::layoutEdited, this, &ReportLayoutCanvas::pictureLayoutEdited);
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, applyLook);
}

// The order matters. The scene is cut off from the canvas first, so that selection changes during
// its teardown don't reach a half-destroyed object, then the subscriber lets go of the report, and
// the scene with its items goes last.
ReportLayoutCanvas::~ReportLayoutCanvas()
{
    if (m_scene)
        disconnect(m_scene, nullptr, this, nullptr);
    // The items read the engine while they go; none of them paints from here on.
    if (m_tagSubscriber)
        m_tagSubscriber->setReport(nullptr);
    // Deleted by hand while the members still live: left to the QObject parent, the scene would go
    // after m_bindingEngine had been destroyed, and its items read that engine.
    delete m_scene;
    m_scene = nullptr;
    m_page = nullptr;
}

// Called once from the constructor, before there is a report. The page item stays the same for the
// canvas's whole life; setReport and setUndoStack rebuild what is on it.
void ReportLayoutCanvas::setupScene()
{
    m_scene = new ReportLayoutScene(this);
    m_page = new ReportPageItem();
    // The page keeps these callbacks, so they hold a guarded pointer and answer with null, or with
    // an empty resolver, once the canvas is gone.
    QPointer<ReportLayoutCanvas> self(this);
    m_page->setResolvers([self]() -> ReportData * { return self ? self->currentReport() : nullptr; },
                         [self]() -> ReportLayoutResolver { return self ? self->layoutResolver() : ReportLayoutResolver(); });
    m_scene->addItem(m_page);
    setScene(m_scene);
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &ReportLayoutCanvas::onSceneSelectionChanged);
}

// Looks the report up anew on each call instead of trusting a kept pointer. With a resolver set,
// the id decides; without one, m_report is returned as long as its id still equals m_reportId.
// Callers must be ready for null.
ReportData *ReportLayoutCanvas::currentReport() const
{
    if (!m_hasReport)
        return nullptr;
    if (m_reportResolver)
        return m_reportResolver(m_reportId);
    return m_report && m_report->id == m_reportId ? m_report : nullptr;
}

// The returned function is stored in undo commands and may run much later. It captures the id, so
// with a report resolver an undo still reaches the report it was made on after the canvas has
// moved to another. Without one it gives null once the canvas shows a report of another id. Ask it
// again for each use rather than keeping the layout pointer.
ReportLayoutResolver ReportLayoutCanvas::layoutResolver() const
{
    if (!m_hasReport)
        return {};
    QPointer<const ReportLayoutCanvas> self(this);
    const QString id = m_reportId;
    return [self, id]() -> ReportLayout * {
        if (!self)
            return nullptr;
        ReportData *report = self->m_reportResolver ? self->m_reportResolver(id)
                             : (self->m_report && self->m_report->id == id ? self->m_report : nullptr);
        return report ? &report->layout : nullptr;
    };
}

// The full refresh: lays out the whole page and repaints the scene. Edits that know which shapes
// they touch use scopedRefresh instead, which does less work.
std::function<void()> ReportLayoutCanvas::makeRefresh()
{
    QPointer<ReportLayoutCanvas> self(this);
    return [self] {
        if (!self || !self->m_page)
            return;
        self->m_page->relayout();
        self->m_scene->update();
        emit self->layoutEdited();
    };
}

// Wraps a narrow update in the form the undo commands call. If sync returns false, the items could
// not follow the edit and the whole page is laid out as makeRefresh does. layoutEdited is emitted
// in both cases, so listeners such as pictureLayoutEdited see each edit once.
std::function<void()> ReportLayoutCanvas::scopedRefresh(std::function<bool(ReportPageItem *)> sync)
{
    QPointer<ReportLayoutCanvas> self(this);
    return [self, sync = std::move(sync)] {
        if (!self || !self->m_page)
            return;
        if (!sync(self->m_page)) {
            self->m_page->relayout();
            self->m_scene->update();
        }
        emit self->layoutEdited();
    };
}

std::function<void()> ReportLayoutCanvas::shapeRefresh(const QString &bandId, const QString &shapeId)
{
    return scopedRefresh([bandId, shapeId](ReportPageItem *page) { return page->syncShape(bandId, shapeId); });
}

std::function<void()> ReportLayoutCanvas::bandRefresh(const QString &bandId)
{
    return scopedRefresh([bandId](ReportPageItem *page) { return page->syncBandShapes(bandId); });
}

std::function<void()> ReportLayoutCanvas::bandsRefresh(const QStringList &bandIds)
{
    return scopedRefresh([bandIds](ReportPageItem *page) {
        bool followed = true;
        // syncBandShapes stands before the && so that it runs for every band: with the operands
        // swapped, the first failure would skip the bands after it.
        for (const QString &bandId : bandIds)
            followed = page->syncBandShapes(bandId) && followed;
        return followed;
    });
}

void ReportLayoutCanvas::applySceneRect()
{
    const ReportData *report = currentReport();
    if (!report)
        return;
    // Leaves a margin of 40 on every side: a page of 600 by 800 gives a scene rect from -40, -40
    // with a size of 680 by 880.
    const QSizeF size = reportPageSize(report->pageSize, report->orientation);
    m_scene->setSceneRect(QRectF(-40, -40, size.width() + 80, size.height() + 80));
}

// The id and flag are set first because the layout resolvers and applySceneRect read them. Null is
// allowed: resolvers then give nothing, and the scene rect stays as it was. The selection is
// cleared before the rebuild, while the items it names still exist.
void ReportLayoutCanvas::setReport(ReportData *report)
{
    m_hasReport = report != nullptr;
    m_reportId = report ? report->id : QString();
    m_report = report;
    m_bindingEngine->setReport(report);
    if (m_tagSubscriber)
        m_tagSubscriber->setReport(report);
    if (m_scene)
        m_scene->clearSelection();
    // The new items watch what they show.
    forgetPictures();
    m_page->applyPageSetup();
    m_page->rebuild(m_undoStack, makeRefresh());
    applySceneRect();
}

void ReportLayoutCanvas::setAssetsDir(const QString &dir)
{
    if (dir == m_assetsDir)
        return;
    m_assetsDir = dir;
    m_assetsPrefix.clear();
    if (!dir.isEmpty()) {
        m_assetsPrefix = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        // The closing slash makes the prefix test match whole folder names: with "/data/pics/" a
        // file in "/data/pics2" does not pass, while with "/data/pics" it would.
        if (!m_assetsPrefix.endsWith(QLatin1Char('/')))
            m_assetsPrefix += QLatin1Char('/');
    }
    // Relative picture names now point into another folder, and the old folder's files are no
    // longer the ones to watch.
    forgetPictures();
    if (m_scene)
        m_scene->update();
}

void ReportLayoutCanvas::forgetPictures()
{
    // removePaths warns on an empty list, hence the check. m_pictureChanges is left running on
    // purpose of the stamps: a picture watched again later gets a number not given out before, so
    // an old stamp cannot match it.
    const QStringList watched = m_pictureWatcher->files() + m_pictureWatcher->directories();
    if (!watched.isEmpty())
        m_pictureWatcher->removePaths(watched);
    m_pictureStamps.clear();
    m_picturesAllShown = false;
}

// Gives the one spelling under which a picture is stored in m_pictureStamps and in the watcher:
// absolute, cleaned and inside the assets folder. The result is empty for an empty path, when no
// folder is set, and for anything outside it: with the folder "/data/pics", the path
// "/data/pics/../a.png" cleans to "/data/a.png" and is refused.
QString ReportLayoutCanvas::pictureKey(const QString &path) const
{
    if (path.isEmpty() || m_assetsPrefix.isEmpty())
        return {};
    // Cleaned first, so that "../" in a name cannot reach out of the folder.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return key.startsWith(m_assetsPrefix) && key.size() > m_assetsPrefix.size() ? key : QString();
}

// A number that grows with each noticed change of the picture, so a caller can compare it with the
// one it had when it last loaded the file. Zero means the picture is not being watched.
quint64 ReportLayoutCanvas::pictureStamp(const QString &path) const
{
    const QString key = pictureKey(path);
    return key.isEmpty() ? 0 : m_pictureStamps.value(key);
}

// Safe to repeat for the same picture: a key already stamped returns at once and keeps its stamp.
// A picture that does not exist yet is entered too, and gets its file watch from
// pictureFolderChanged when it appears.
void ReportLayoutCanvas::watchPicture(const QString &path)
{
    const QString key = pictureKey(path);
    if (key.isEmpty() || m_pictureStamps.contains(key))
        return;
    // At the limit, pictures no longer on the page make room first. If that frees nothing,
    // m_picturesAllShown records it, so that further pictures don't search the whole scene again
    // in vain; an edit, a new report or a new folder clears the flag.
    if (m_pictureStamps.size() >= kMaxWatchedPictures && !m_picturesAllShown) {
        dropUnshownPictures();
        m_picturesAllShown = m_pictureStamps.size() >= kMaxWatchedPictures;
    }
    // Still full: the picture goes unwatched and its stamp stays 0, so changes to its file are not
    // noticed.
    if (m_pictureStamps.size() >= kMaxWatchedPictures)
        return;
    m_pictureStamps.insert(key, ++m_pictureChanges);
    // The folder too: a file removed and written again (a checkout does that) is a new file,
    // which only the folder's notice tells of.
    const QString folder = QFileInfo(key).absolutePath();
    if (!m_pictureWatcher->directories().contains(folder))
        m_pictureWatcher->addPath(folder);
    if (QFileInfo::exists(key))
        m_pictureWatcher->addPath(key);
}

void ReportLayoutCanvas::unwatchPicture(const QString &key)
{
    // Removed before the loop below, which must find other pictures in the folder and not this
    // one.
    if (!m_pictureStamps.remove(key))
        return;
    if (m_pictureWatcher->files().contains(key))
        m_pictureWatcher->removePath(key);
    const QString folder = QFileInfo(key).absolutePath();
    // A folder is shared by its pictures, so its watch stays until the last of them goes. With
    // a.png and b.png side by side, dropping a.png returns here and dropping b.png afterwards
    // removes the folder.
    for (auto it = m_pictureStamps.cbegin(); it != m_pictureStamps.cend(); ++it)
        if (QFileInfo(it.key()).absolutePath() == folder)
            return;
    if (m_pictureWatcher->directories().contains(folder))
        m_pictureWatcher->removePath(folder);
}

// Collects the keys of the image items now in the scene and stops watching every other one. Stored
// paths pass through pictureKey, as on entry, so that both sides compare the same spelling.
void ReportLayoutCanvas::dropUnshownPictures()
{
    if (m_pictureStamps.isEmpty() || !m_scene)
        return;
    QSet<QString> shown;
    const QList<QGraphicsItem *> items = m_scene->items();
    for (QGraphicsItem *item : items)
        if (const auto *image = dynamic_cast<const ImageShapeItem *>(item))
            if (const QString key = pictureKey(image->storedPicturePath()); !key.isEmpty())
                shown.insert(key);
    // A copy of the keys, since unwatchPicture removes entries from m_pictureStamps while this
    // loop runs.
    const QStringList watched = m_pictureStamps.keys();
    for (const QString &key : watched)
        if (!shown.contains(key))
            unwatchPicture(key);
}

void ReportLayoutCanvas::pictureLayoutEdited()
{
    // The edit may have taken pictures off the page, so watchPicture may look for room again.
    m_picturesAllShown = false;
    dropUnshownPictures();
}

// The path given is one handed to the watcher, which is a key of m_pictureStamps; one that has
// been dropped since is ignored. A deleted file raises the stamp as well, and its return is then
// caught by pictureFolderChanged.
void ReportLayoutCanvas::pictureFileChanged(const QString &path)
{
    if (!m_pictureStamps.contains(path))
        return;
    m_pictureStamps.insert(path, ++m_pictureChanges);
    // A file replaced by another of its name loses its watch; the new one gets it.
    if (!m_pictureWatcher->files().contains(path) && QFileInfo::exists(path))
        m_pictureWatcher->addPath(path);
    if (m_scene)
        m_scene->update();
}

void ReportLayoutCanvas::pictureFolderChanged(const QString &folder)
{
    // Only pictures without a watch of their own (gone, or not there yet) are looked at: any
    // other change in the folder, such as a file beside them, reads nothing again.
    const QStringList watchedFiles = m_pictureWatcher->files();
    bool changed = false;
    for (auto it = m_pictureStamps.begin(); it != m_pictureStamps.end(); ++it) {
        // Taken once before the loop, the list tells which pictures have their own notice. The
        // folder compared is the direct parent, as that is what watchPicture adds.
        if (watchedFiles.contains(it.key()) || QFileInfo(it.key()).absolutePath() != folder)
            continue;
        // Say b.png was deleted and has been written again: it has no file watch, it exists, so it
        // gets a watch and a new stamp. If the watch cannot be set, the stamp stays and the next
        // folder notice tries again.
        if (QFileInfo::exists(it.key()) && m_pictureWatcher->addPath(it.key())) {
            it.value() = ++m_pictureChanges;
            changed = true;
        }
    }
    if (changed && m_scene)
        m_scene->update();
}

void ReportLayoutCanvas::setUndoStack(QUndoStack *stack)
{
    // With no report there is nothing to rebuild; setReport passes this stack on when one comes.
    m_undoStack = stack;
    // Items made before hold the stack they were given.
    if (m_hasReport)
        m_page->rebuild(m_undoStack, makeRefresh());
}

void ReportLayoutCanvas::refreshPageGeometry()
{
    if (!m_page || !currentReport())
        return;
    m_page->applyPageSetup();
    applySceneRect();
}

void ReportLayoutCanvas::syncLiveTags()
{
    if (m_tagSubscriber && currentReport())
        m_tagSubscriber->syncPaths();
}

// Handles three cases: the same urls with a running subscriber at most swap the token; other urls
// drop the connection and the shown values and start anew; an empty list drops them and leaves the
// canvas without live values.
void ReportLayoutCanvas::setKestorUrls(const QStringList &urls, const QString &token)
{
    if (m_tagSubscriber && urls == m_kestorUrls) {
        // A refreshed token: the values shown stay, and so does the connection.
        if (token != m_kestorToken) {
            m_kestorToken = token;
            m_tagSubscriber->setToken(token);
        }
        return;
    }
    // Worked out before m_kestorUrls is overwritten, as the test further down needs to know
    // whether the values shown came from other urls.
    const bool otherGateway = urls != m_kestorUrls;
    m_kestorUrls = urls;
    m_kestorToken = token;
    // The old connection goes at once: nothing from the former gateway lands after this.
    delete std::exchange(m_tagSubscriber, nullptr);
    // Nor do its values stay shown as if they were the new gateway's.
    if (otherGateway && m_bindingEngine->clearLiveValues() && m_scene)
        m_scene->update();
    if (urls.isEmpty())
        return;
    m_tagSubscriber = new ReportTagSubscriber(m_bindingEngine.get(), urls, token, this);
    connect(m_tagSubscriber, &ReportTagSubscriber::valuesChanged, this, [this] {
        if (m_scene)
            m_scene->update();
    });
    connect(m_tagSubscriber, &ReportTagSubscriber::tokenRefused, this, &ReportLayoutCanvas::liveTokenRefused);
    // A new subscriber knows no report, and setReport may have run long before the urls came.
    if (ReportData *report = currentReport())
        m_tagSubscriber->setReport(report);
}

double ReportLayoutCanvas::gridStep() const
{
    return m_scene ? m_scene->gridStep() : 12;
}

// The point becomes the shape's top-left corner, not its centre. Each call makes a new id, which
// addShapeOfKind uses afterwards to find the item it added.
ReportShape ReportLayoutCanvas::droppedShape(const QString &kind, double x, double y)
{
    ReportShape shape;
    shape.id = freshUuid();
    shape.type = kind;
    shape.x = x;
    shape.y = y;
    const QSizeF size = dropSize(kind);
    shape.width = size.width();
    shape.height = size.height();
    shape.properties = dropProperties(kind);
    return shape;
}

void ReportLayoutCanvas::zoomIn()
{
    // A step that would pass the limit is refused whole, not cut short, so m_zoom and the view's
    // scale stay equal. The factors 1.25 and 0.8 undo each other: 1.0 goes to 1.25 and back to
    // 1.0.
    const double next = m_zoom * 1.25;
    if (next > kMaxZoom)
        return;
    m_zoom = next;
    scale(1.25, 1.25);
    emit zoomChanged(m_zoom);
}

void ReportLayoutCanvas::zoomOut()
{
    const double next = m_zoom * 0.8;
    if (next < kMinZoom)
        return;
    m_zoom = next;
    scale(0.8, 0.8);
    emit zoomChanged(m_zoom);
}

void ReportLayoutCanvas::zoomFit()
{
    if (!m_page)
        return;
    fitInView(m_page->sceneBoundingRect().adjusted(-20, -20, 20, 20), Qt::KeepAspectRatio);
    // fitInView sets the scale itself, so the zoom is read back from the matrix; with the aspect
    // ratio kept, the horizontal factor holds for both directions. A fit at 0.8 makes the next
    // zoomIn go to 1.0.
    m_zoom = transform().m11();
    emit zoomChanged(m_zoom);
}

void ReportLayoutCanvas::zoom100()
{
    resetTransform();
    m_zoom = 1.0;
    emit zoomChanged(m_zoom);
}

void ReportLayoutCanvas::setSnapEnabled(bool enabled)
{
    m_snapEnabled = enabled;
}

void ReportLayoutCanvas::setGridVisible(bool visible)
{
    if (m_scene)
        m_scene->setGridVisible(visible);
}

void ReportLayoutCanvas::setRulersVisible(bool visible)
{
    m_rulersVisible = visible;
}

void ReportLayoutCanvas::setGridStep(double step)
{
    // Zero and negative steps fall back to 12, because dropEvent divides by the step.
    if (m_scene)
        m_scene->setGridStep(step > 0 ? step : 12);
}

void ReportLayoutCanvas::onSceneSelectionChanged()
{
    // A lone selected shape shows its handles, one of several does not.
    const QList<QGraphicsItem *> selected = m_scene ? m_scene->selectedItems() : QList<QGraphicsItem *>();
    // Repaints when the selection changes between "exactly one" and any other count. Going from
    // one shape to two, both repaint and the first loses its handles; going from two to three,
    // nothing needs it.
    if ((m_selectedCount == 1) != (selected.size() == 1))
        for (QGraphicsItem *item : selected)
            item->update();
    m_selectedCount = selected.size();
    // Nudge and resize commands carry this number, so arrow presses before and after a change of
    // selection belong to different runs.
    ++m_nudgeRun;
    // The scene names its selection in no order a user can tell: the pane shows the first shape
    // named, so the list starts with the one picked last.
    const auto keyOf = [](QGraphicsItem *item) {
        // Items are named by id because a rebuild replaces the objects while m_pickOrder lives on.
        // The prefix keeps a shape and a band with equal ids apart.
        if (auto *shape = dynamic_cast<ReportShapeItem *>(item))
            return QStringLiteral("s:") + shape->shapeId();
        if (auto *band = dynamic_cast<ReportBandItem *>(item))
            return QStringLiteral("b:") + band->bandId();
        if (dynamic_cast<ReportPageItem *>(item))
            return QStringLiteral("p:");
        return QStringLiteral("o:%1").arg(quintptr(item));
    };
    QHash<QString, QGraphicsItem *> byKey;
    for (QGraphicsItem *item : selected)
        byKey.insert(keyOf(item), item);
    QStringList kept;
    QList<QGraphicsItem *> keptItems;
    // Earlier picks that are still selected are taken out of byKey in their old order; what
    // remains there is newly picked. With an order of a, b and a selection of a, b, c, the result
    // is c, a, b.
    for (const QString &key : std::as_const(m_pickOrder))
        if (QGraphicsItem *item = byKey.take(key)) {
            kept << key;
            keptItems << item;
        }
    QList<QGraphicsItem *> ordered = byKey.values();
    // Hash values come in no fixed order, so new picks are sorted by top, then left. The key
    // settles a tie, which keeps the order the same from one run to the next.
    std::sort(ordered.begin(), ordered.end(), [&keyOf](QGraphicsItem *a, QGraphicsItem *b) {
        const QRectF ra = a->sceneBoundingRect();
        const QRectF rb = b->sceneBoundingRect();
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        if (ra.left() != rb.left())
            return ra.left() < rb.left();
        return keyOf(a) < keyOf(b);
    });
    m_pickOrder.clear();
    for (QGraphicsItem *item : std::as_const(ordered))
        m_pickOrder << keyOf(item);
    // The keys and the items are put together in the same order, new picks first, so the emitted
    // list matches what the next call starts from.
    m_pickOrder << kept;
    ordered << keptItems;
    emit selectionChanged(ordered);
}

void ReportLayoutCanvas::selectAllShapes()
{
    if (!m_scene)
        return;
    // One change, not one per shape, so they count as picked at once (in reading order).
    bool changed = false;
    {
        // Blocking holds back the scene's own notices, so one is emitted by hand below, and only
        // if some shape was not selected before.
        const QSignalBlocker quiet(m_scene);
        for (QGraphicsItem *item : m_scene->items())
            if (dynamic_cast<ReportShapeItem *>(item) && !item->isSelected()) {
                item->setSelected(true);
                changed = true;
            }
    }
    if (changed)
        emit m_scene->selectionChanged();
}

namespace {

// The ids go into undo commands, which find their shapes again through the resolver. The pointers
// are for the method at hand and must not be stored in a command.
struct SelectedShape {
    QString bandId;
    QString shapeId;
    ReportShape *record;
    ReportBandItem *band;
};

// Leaves out selected bands and the page, as well as shapes whose band or record can no longer be
// found, so callers may use record and band without a null check.
QList<SelectedShape> selectedShapes(QGraphicsScene *scene)
{
    QList<SelectedShape> out;
    if (!scene)
        return out;
    for (QGraphicsItem *item : scene->selectedItems()) {
        auto *shape = dynamic_cast<ReportShapeItem *>(item);
        if (!shape)
            continue;
        auto *band = dynamic_cast<ReportBandItem *>(shape->parentItem());
        if (!band || !band->band())
            continue;
        if (ReportShape *record = shape->shapeData())
            out.append({band->bandId(), shape->shapeId(), record, band});
    }
    return out;
}

} // namespace

void ReportLayoutCanvas::deleteSelectedShapes()
{
    if (!m_scene || !m_undoStack)
        return;
    const QList<SelectedShape> shapes = selectedShapes(m_scene);
    if (shapes.isEmpty())
        return;
    if (shapes.size() == 1) {
        m_undoStack->push(new RemoveShapeCommand(layoutResolver(), shapes.first().bandId, shapes.first().shapeId,
                                                 bandRefresh(shapes.first().bandId)));
        return;
    }
    std::vector<std::unique_ptr<QUndoCommand>> removals;
    QStringList bands;
    for (const SelectedShape &shape : shapes) {
        // These commands get no refresh of their own: the batch does one for all touched bands at
        // its end. That also makes the whole deletion a single undo step.
        removals.push_back(std::make_unique<RemoveShapeCommand>(layoutResolver(), shape.bandId, shape.shapeId));
        if (!bands.contains(shape.bandId))
            bands << shape.bandId;
    }
    m_undoStack->push(new ShapesBatchCommand(QStringLiteral("Delete shapes"), std::move(removals), bandsRefresh(bands)));
}

void ReportLayoutCanvas::nudgeSelectedShapes(double dx, double dy)
{
    if (!m_scene || !m_undoStack)
        return;
    const QList<SelectedShape> shapes = selectedShapes(m_scene);
    if (shapes.isEmpty())
        return;
    QList<NudgeShapesCommand::Move> moves;
    bool moved = false;
    for (const SelectedShape &shape : shapes) {
        const double height = shape.band->rect().height();
        const QPointF from(shape.record->x, shape.record->y);
        // The top-left corner is held between the band's top and its height, while x is free. In a
        // band 100 high, y = 95 moved by 12 ends at 100; the shape's lower part may hang over the
        // edge.
        const QPointF to(from.x() + dx, std::max(0.0, std::min(from.y() + dy, height)));
        moved = moved || to != from;
        moves.append({shape.bandId, shape.shapeId, from, to});
    }
    // Up at the band's top moves nothing and leaves no step.
    if (!moved)
        return;
    QList<std::pair<QString, QString>> ids;
    for (const SelectedShape &shape : shapes)
        ids.append({shape.bandId, shape.shapeId});
    m_undoStack->push(new NudgeShapesCommand(layoutResolver(), moves, m_nudgeRun, shapesRefresh(ids)));
    // The item is looked up by id after the push, since the command's refresh may have changed the
    // band's items. With several shapes, the view follows the first one listed.
    if (ReportBandItem *band = shapes.first().band)
        if (ReportShapeItem *item = band->shapeItem(shapes.first().shapeId))
            ensureVisible(item, 40, 40);
}

void ReportLayoutCanvas::resizeSelectedShapes(double dw, double dh)
{
    if (!m_scene || !m_undoStack)
        return;
    const QList<SelectedShape> shapes = selectedShapes(m_scene);
    if (shapes.isEmpty())
        return;
    // As a handle's drag: never under the least size (a thinner line stays as it is) nor past
    // the band's right and bottom edges.
    const auto sized = [](double size, double delta, double room) {
        // Shrinking stops at kMinSize, or at the present size if that is already smaller, so a
        // line of height 1 stays at 1 instead of jumping up to the minimum.
        if (delta < 0)
            return std::max(size + delta, std::min(size, ReportShapeItem::kMinSize));
        // Growing stops at the room left. A shape already past the edge keeps its size: 120 with
        // room for 100 and a delta of 5 gives max(120, 100) = 120. A delta of 0 also ends here and
        // changes nothing.
        return std::max(size, std::min(size + delta, room));
    };
    QList<ResizeShapesCommand::Resize> resizes;
    QList<std::pair<QString, QString>> ids;
    bool resized = false;
    for (const SelectedShape &shape : shapes) {
        const QRectF room = shape.band->rect();
        const QSizeF from(shape.record->width, shape.record->height);
        const QSizeF to(sized(from.width(), dw, room.right() - shape.record->x),
                        sized(from.height(), dh, room.bottom() - shape.record->y));
        resized = resized || to != from;
        resizes.append({shape.bandId, shape.shapeId, from, to});
        ids.append({shape.bandId, shape.shapeId});
    }
    // At the least size or an edge a press changes nothing and leaves no step.
    if (!resized)
        return;
    m_undoStack->push(new ResizeShapesCommand(layoutResolver(), resizes, m_nudgeRun, shapesRefresh(ids)));
    if (ReportBandItem *band = shapes.first().band)
        if (ReportShapeItem *item = band->shapeItem(shapes.first().shapeId))
            ensureVisible(item, 40, 40);
}

std::function<void()> ReportLayoutCanvas::shapesRefresh(const QList<std::pair<QString, QString>> &ids)
{
    return scopedRefresh([ids](ReportPageItem *page) { return page->syncShapes(ids); });
}

// The common source for copying and duplicating. A shape whose band has no record is written with
// an empty bandId, and insertShapes then puts it in its fallback band.
QJsonArray ReportLayoutCanvas::selectedShapesJson() const
{
    QJsonArray out;
    if (!m_scene)
        return out;
    for (QGraphicsItem *item : m_scene->selectedItems()) {
        auto *shape = dynamic_cast<ReportShapeItem *>(item);
        const ReportShape *record = shape ? shape->shapeData() : nullptr;
        if (!record)
            continue;
        auto *band = dynamic_cast<ReportBandItem *>(shape->parentItem());
        out.append(QJsonObject{{QStringLiteral("bandId"), band && band->band() ? band->bandId() : QString()},
                               {QStringLiteral("shape"), reportShapeToJson(*record)}});
    }
    return out;
}

void ReportLayoutCanvas::copySelectedShapes()
{
    const QJsonArray items = selectedShapesJson();
    // With no shape selected the clipboard keeps what it had.
    if (items.isEmpty())
        return;
    auto *mime = new QMimeData;
    mime->setData(kShapesMime, QJsonDocument(items).toJson(QJsonDocument::Compact));
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

void ReportLayoutCanvas::pasteShapes()
{
    if (!m_hasReport || !m_undoStack)
        return;
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(kShapesMime))
        return;
    // Read here because the clipboard belongs to the GUI thread; the worker gets its own copy of
    // the bytes.
    const QByteArray bytes = mime->data(kShapesMime);
    if (bytes.size() > kMaxPasteBytes) {
        qWarning().noquote() << QStringLiteral("[ReportLayoutCanvas] Paste refused: %1 bytes of shapes on the clipboard")
                                    .arg(bytes.size());
        return;
    }
    // Parsed on a worker; pastes land in the order asked for, and only on the report they were asked on.
    const QString report = m_reportId;
    runOffThread<QJsonArray>(
        this, "reading pasted report shapes",
        [bytes] {
            // Broken JSON gives a null document, which is no array. That, too many shapes and a
            // failed job all come out as an empty array, on which insertShapes returns without an
            // undo step.
            const QJsonDocument doc = QJsonDocument::fromJson(bytes);
            return doc.isArray() && doc.array().size() <= kMaxPastedShapes ? doc.array() : QJsonArray();
        },
        [this, report](const QJsonArray &items) {
            if (m_hasReport && m_reportId == report)
                insertShapes(items, 12);
        },
        [](const QString &) { return QJsonArray(); }, serialQueue<PasteQueue>());
}

// Tests that the format is there without reading the data, so it is cheap enough for menu states;
// a paste may still insert nothing if the content is refused.
bool ReportLayoutCanvas::canPasteShapes() const
{
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    return m_hasReport && m_undoStack && mime && mime->hasFormat(kShapesMime);
}

void ReportLayoutCanvas::duplicateSelectedShapes()
{
    // Goes past the clipboard, so what the user copied before stays there. The offset of 12 keeps
    // a copy from hiding its original, unless the band's edge holds it back.
    insertShapes(selectedShapesJson(), 12);
}

// Puts each element into the band it names, if this layout has one of that id, and otherwise into
// the fallback. The shapes become one undo step and end up as the sole selection.
void ReportLayoutCanvas::insertShapes(const QJsonArray &items, double offset)
{
    if (!m_hasReport || !m_undoStack || items.isEmpty())
        return;
    const ReportLayoutResolver resolve = layoutResolver();
    ReportLayout *layout = resolve ? resolve() : nullptr;
    if (!layout || layout->bands.isEmpty())
        return;
    QStringList bandIds;
    QString fallback;
    for (const ReportBand &band : std::as_const(layout->bands)) {
        bandIds << band.id;
        // The fallback is the first visible band, or the very first one if all are hidden.
        if (fallback.isEmpty() && band.visible)
            fallback = band.id;
    }
    if (fallback.isEmpty())
        fallback = bandIds.first();
    QSet<QString> fresh;
    std::vector<std::unique_ptr<QUndoCommand>> additions;
    QStringList targets;
    for (const QJsonValue &value : items) {
        const QJsonObject element = value.toObject();
        ReportShape shape = reportShapeFromJson(element.value(QStringLiteral("shape")).toObject());
        // The id from the JSON is never kept: duplicates, and pastes of the same shapes twice,
        // would otherwise share ids, by which commands and items find a shape.
        shape.id = freshUuid();
        shape.x += offset;
        shape.y += offset;
        const QString wanted = element.value(QStringLiteral("bandId")).toString();
        const QString target = bandIds.contains(wanted) ? wanted : fallback;
        // Done after the offset, so a corner near the edge moves by less: x = 500 in a band ending
        // at 505 lands at 505 and not at 512.
        if (ReportBandItem *band = m_page ? m_page->bandItemById(target) : nullptr)
            fitPastedShape(shape, band->rect());
        fresh.insert(shape.id);
        // A lone shape is pushed as a plain add command with its own refresh; several are gathered
        // and pushed as one batch after the loop.
        if (items.size() == 1) {
            m_undoStack->push(new AddShapeCommand(layoutResolver(), target, shape, bandRefresh(target)));
            break;
        }
        additions.push_back(std::make_unique<AddShapeCommand>(layoutResolver(), target, shape));
        if (!targets.contains(target))
            targets << target;
    }
    if (!additions.empty())
        m_undoStack->push(new ShapesBatchCommand(QStringLiteral("Paste shapes"), std::move(additions), bandsRefresh(targets)));
    // Must follow the push, because the items for the new shapes are made while the commands run
    // and refresh.
    pickOnly(fresh);
}

void ReportLayoutCanvas::pickOnly(const QSet<QString> &shapeIds)
{
    // One change for the lot: a notice per shape would order the pick list and refill the pane
    // once each, time in the square of the count.
    bool changed = false;
    {
        const QSignalBlocker quiet(m_scene);
        // Counts as a change if anything was selected before, even when none of the wanted shapes
        // is found, so listeners learn that the selection is now empty.
        changed = !m_scene->selectedItems().isEmpty();
        m_scene->clearSelection();
        for (QGraphicsItem *item : m_scene->items())
            if (auto *shape = dynamic_cast<ReportShapeItem *>(item);
                shape && shapeIds.contains(shape->shapeId()) && shape->shapeData()) {
                shape->setSelected(true);
                changed = true;
            }
    }
    if (changed)
        emit m_scene->selectionChanged();
}

// Records the selection as ids, which outlast the items, so that pickAgain can restore it after a
// rebuild. An entry with a band id and no shape id stands for the band itself; the page is marked
// by its flag.
QList<ReportPick> ReportLayoutCanvas::picks() const
{
    QList<ReportPick> out;
    if (!m_scene)
        return out;
    for (QGraphicsItem *item : m_scene->selectedItems()) {
        if (auto *shape = dynamic_cast<ReportShapeItem *>(item))
            out.append({shape->bandId(), shape->shapeId()});
        else if (auto *band = dynamic_cast<ReportBandItem *>(item))
            out.append({band->bandId(), QString()});
        else if (dynamic_cast<ReportPageItem *>(item))
            out.append({QString(), QString(), true});
    }
    return out;
}

// Adds to the present selection without clearing it. Picks whose band, shape or record is gone, or
// whose item is hidden, are passed over.
void ReportLayoutCanvas::pickAgain(const QList<ReportPick> &picks)
{
    if (!m_scene || !m_page || picks.isEmpty())
        return;
    bool changed = false;
    {
        const QSignalBlocker quiet(m_scene);
        for (const ReportPick &pick : picks) {
            QGraphicsItem *item = nullptr;
            if (pick.page) {
                item = m_page;
            } else if (ReportBandItem *band = m_page->bandItemById(pick.bandId); band && band->band()) {
                item = pick.shapeId.isEmpty() ? static_cast<QGraphicsItem *>(band) : band->shapeItem(pick.shapeId);
                // An item can still be there after its record has left the layout; such a shape is
                // not picked.
                if (item && !pick.shapeId.isEmpty() && !band->shapeRecord(pick.shapeId))
                    item = nullptr;
            }
            if (item && !item->isSelected() && item->isVisible()) {
                item->setSelected(true);
                // Asked again after the call, because Qt ignores setSelected on an item that is
                // not selectable.
                changed = changed || item->isSelected();
            }
        }
    }
    if (changed)
        emit m_scene->selectionChanged();
}

// Chooses a band in this order: that of the first selected item with a live record, then the first
// visible "detail" band, then the first visible band of any type. If there is none, nothing is
// added.
void ReportLayoutCanvas::addShapeOfKind(const QString &kind)
{
    if (kind.isEmpty() || !m_page || !m_hasReport)
        return;
    ReportBandItem *target = nullptr;
    for (QGraphicsItem *item : m_scene->selectedItems()) {
        if (auto *band = dynamic_cast<ReportBandItem *>(item))
            target = band;
        else if (auto *shape = dynamic_cast<ReportShapeItem *>(item))
            target = dynamic_cast<ReportBandItem *>(shape->parentItem());
        if (target && target->band())
            break;
        // Clears a band without a record, so that the search goes on and the loop below doesn't
        // take it as found.
        target = nullptr;
    }
    ReportBandItem *firstVisible = nullptr;
    for (ReportBandItem *band : m_page->bandItems()) {
        if (target)
            break;
        const ReportBand *record = band->band();
        if (!record)
            continue;
        // The search runs on after a visible band of another type, as a later detail band wins:
        // with a header, a detail and a footer band, the header is noted and the detail taken.
        if (record->type == QLatin1String("detail") && record->visible)
            target = band;
        else if (!firstVisible && record->visible)
            firstVisible = band;
    }
    if (!target)
        target = firstVisible;
    ReportBand *record = target ? target->band() : nullptr;
    if (!record)
        return;
    const QRectF r = target->rect();
    const ReportShape shape = droppedShape(kind, r.left(), r.top());
    const QString bandId = target->bandId();
    if (m_undoStack) {
        m_undoStack->push(new AddShapeCommand(layoutResolver(), bandId, shape, bandRefresh(bandId)));
    } else {
        // Without an undo stack the record is changed directly, so the refresh a command would
        // have made, with its layoutEdited signal, has to be called here.
        record->shapes.append(shape);
        makeRefresh()();
    }
    m_scene->clearSelection();
    // Searched by the new id after the refresh, since the item did not exist before it.
    for (QGraphicsItem *item : m_scene->items())
        if (auto *added = dynamic_cast<ReportShapeItem *>(item); added && added->shapeId() == shape.id) {
            added->setSelected(true);
            ensureVisible(added);
        }
}

// The lines are in scene coordinates and drawForeground paints them. The whole viewport is
// repainted, so the former guides vanish as well.
void ReportLayoutCanvas::setAlignGuides(const QList<QLineF> &guides)
{
    m_alignGuides = guides;
    viewport()->update();
}

void ReportLayoutCanvas::clearAlignGuides()
{
    // Saves a full repaint when there is nothing to erase.
    if (m_alignGuides.isEmpty())
        return;
    m_alignGuides.clear();
    viewport()->update();
}

void ReportLayoutCanvas::drawForeground(QPainter *painter, const QRectF &)
{
    if (m_alignGuides.isEmpty())
        return;
    painter->save();
    // A cosmetic pen of width 0 stays one pixel wide at every zoom.
    QPen pen(QColor(255, 0, 255, 255), 0, Qt::SolidLine);
    pen.setCosmetic(true);
    painter->setPen(pen);
    for (const QLineF &line : std::as_const(m_alignGuides))
        painter->drawLine(line);
    painter->restore();
}

void ReportLayoutCanvas::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(kShapeKindMime)) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragEnterEvent(event);
}

// Needed besides dragEnterEvent: the base class would pass the move to the items under the
// pointer, which could turn the drag down. The payload itself is first checked on the drop.
void ReportLayoutCanvas::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(kShapeKindMime)) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragMoveEvent(event);
}

// Checks the kind, finds the band under the pointer, holds the point inside it, snaps it if
// snapping is on and adds the shape there. A drop outside any band with a record is ignored, so
// the source learns that nothing was taken.
void ReportLayoutCanvas::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(kShapeKindMime)) {
        QGraphicsView::dropEvent(event);
        return;
    }
    // Any program can drop this format: only a kind of the palette is taken.
    const QByteArray payload = event->mimeData()->data(kShapeKindMime);
    const QString kind = payload.size() <= kMaxDroppedKindBytes ? QString::fromUtf8(payload) : QString();
    if (!isReportShapeKind(kind)) {
        event->ignore();
        return;
    }
    const QPointF scenePos = mapToScene(event->position().toPoint());
    ReportBandItem *band = nullptr;
    // Goes from the topmost item down, so a drop on a shape still reaches the band beneath it.
    for (QGraphicsItem *item : m_scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        if ((band = dynamic_cast<ReportBandItem *>(item)))
            break;
    }
    ReportBand *record = band ? band->band() : nullptr;
    if (!record) {
        event->ignore();
        return;
    }
    const QRectF r = band->rect();
    QPointF local = band->mapFromScene(scenePos);
    local.setX(std::clamp(local.x(), r.left(), std::max(r.left(), r.right())));
    local.setY(std::clamp(local.y(), r.top(), std::max(r.top(), r.bottom())));
    if (m_snapEnabled) {
        const double step = gridStep();
        // Snaps to the nearest multiple of the step: with a step of 12, x = 31 gives 31 / 12 =
        // 2.58, rounded to 3, so 36.
        local.setX(step * roundHalfAwayCanvas(local.x() / step));
        local.setY(step * roundHalfAwayCanvas(local.y() / step));
        // Snapping can push y past the band's bottom again: at y = 43 in a band ending at 43, a
        // step of 12 gives 48, which is brought back to 43.
        local.setY(std::clamp(local.y(), r.top(), std::max(r.top(), r.bottom())));
    }
    const ReportShape shape = droppedShape(kind, local.x(), local.y());
    if (m_undoStack) {
        m_undoStack->push(new AddShapeCommand(layoutResolver(), band->bandId(), shape, bandRefresh(band->bandId())));
    } else {
        record->shapes.append(shape);
        makeRefresh()();
    }
    event->acceptProposedAction();
}

// Keys handled here must also be listed in event(), or a window shortcut for the same key may take
// them first. A letter without Ctrl leaves the switch and goes to the base class.
void ReportLayoutCanvas::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Arrows work in steps of one unit, with Shift in steps of the grid.
    const double step = shift ? gridStep() : 1.0;
    switch (event->key()) {
    case Qt::Key_A:
        if (!ctrl)
            break;
        selectAllShapes();
        event->accept();
        return;
    case Qt::Key_C:
        if (!ctrl)
            break;
        copySelectedShapes();
        event->accept();
        return;
    case Qt::Key_D:
        if (!ctrl)
            break;
        duplicateSelectedShapes();
        event->accept();
        return;
    case Qt::Key_V:
        if (!ctrl)
            break;
        pasteShapes();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_scene)
            m_scene->clearSelection();
        event->accept();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        deleteSelectedShapes();
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The arrows move; with Ctrl they resize from the top-left corner.
        const double dx = event->key() == Qt::Key_Left ? -step : event->key() == Qt::Key_Right ? step : 0;
        const double dy = event->key() == Qt::Key_Up ? -step : event->key() == Qt::Key_Down ? step : 0;
        if (ctrl)
            resizeSelectedShapes(dx, dy);
        else
            nudgeSelectedShapes(dx, dy);
        event->accept();
        return;
    }
    default:
        break;
    }
    QGraphicsView::keyPressEvent(event);
}

// Qt asks with a ShortcutOverride before it runs a shortcut; accepting it makes the key arrive as
// an ordinary press in keyPressEvent.
bool ReportLayoutCanvas::event(QEvent *event)
{
    // The canvas's own keys reach it, not the window's menu shortcuts for the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        switch (key->key()) {
        case Qt::Key_A:
        case Qt::Key_C:
        case Qt::Key_D:
        case Qt::Key_V:
            // Combinations with Shift as well, such as Ctrl+Shift+C, are not claimed and stay free
            // for the window's shortcuts.
            if (ctrl && !(key->modifiers() & Qt::ShiftModifier)) {
                event->accept();
                return true;
            }
            break;
        case Qt::Key_Escape:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QGraphicsView::event(event);
}

// Moves the selection one item on or back and scrolls to it. False means there is no item to go
// to, and focusNextPrevChild then lets the focus leave the canvas.
bool ReportLayoutCanvas::walkItems(bool next)
{
    if (!m_scene || !m_page)
        return false;
    // Band by band from the top of the page: the band, then its shapes from the bottom of the stack up.
    QList<QGraphicsItem *> order;
    for (ReportBandItem *band : m_page->bandItems()) {
        const ReportBand *record = band->band();
        if (!record)
            continue;
        order << band;
        // Mapping ids to items once per band spares a search through the children for each record.
        // The record's list gives the order; on equal ids the first child is kept.
        QHash<QString, ReportShapeItem *> items;
        for (QGraphicsItem *child : band->childItems())
            if (auto *item = dynamic_cast<ReportShapeItem *>(child))
                if (!items.contains(item->shapeId()))
                    items.insert(item->shapeId(), item);
        for (const ReportShape &shape : record->shapes)
            if (ReportShapeItem *item = items.value(shape.id); item && item->isVisible())
                order << item;
    }
    const qsizetype to = graphtools::keyboardWalkStep(order, next);
    if (to < 0)
        return false;
    QGraphicsItem *item = order.at(to);
    {
        // One notice of the new selection, not an empty one first.
        const QSignalBlocker quiet(m_scene);
        m_scene->clearSelection();
    }
    // Outside the blocker, so that the scene itself sends the one notice for the new selection.
    item->setSelected(true);
    ensureVisible(item, 40, 40);
    return true;
}

bool ReportLayoutCanvas::focusNextPrevChild(bool next)
{
    // Past the last item (or before the first) Tab leaves the canvas; the selection stays for the property pane.
    return walkItems(next) || QGraphicsView::focusNextPrevChild(next);
}

void ReportLayoutCanvas::focusInEvent(QFocusEvent *event)
{
    // Reached by Tab, the canvas picks its first item (its last by Shift+Tab) unless one is picked already.
    if (m_scene && m_scene->selectedItems().isEmpty() &&
        (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason))
        walkItems(event->reason() == Qt::TabFocusReason);
    QGraphicsView::focusInEvent(event);
}

void ReportLayoutCanvas::focusOutEvent(QFocusEvent *event)
{
    // Coming back to the canvas starts a new run of arrow presses, even with the same selection.
    ++m_nudgeRun;
    QGraphicsView::focusOutEvent(event);
}

// Over a band or shape the rubber band is switched off while the base class handles the press, as
// that is when it decides whether to start one. So a drag there cannot draw a selection frame,
// while a press on empty page can.
void ReportLayoutCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_scene) {
        const QPointF scenePos = mapToScene(event->position().toPoint());
        for (QGraphicsItem *item : m_scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder))
            if (dynamic_cast<ReportBandItem *>(item) || dynamic_cast<ReportShapeItem *>(item)) {
                setDragMode(NoDrag);
                break;
            }
    }
    QGraphicsView::mousePressEvent(event);
    // Restored right after the press, so that the next one starts from the usual mode again.
    if (event->button() == Qt::LeftButton)
        setDragMode(RubberBandDrag);
}

void ReportLayoutCanvas::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Just the direction of the turn counts: each event is one zoom step, however large its
        // delta.
        if (event->angleDelta().y() > 0)
            zoomIn();
        else
            zoomOut();
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void ReportLayoutCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard (Menu key, Shift+F10) the menu is for the selected shape, wherever the pointer is.
    if (event->reason() == QContextMenuEvent::Keyboard && m_scene) {
        for (QGraphicsItem *item : m_scene->selectedItems()) {
            auto *shape = dynamic_cast<ReportShapeItem *>(item);
            if (!shape || !shape->shapeData())
                continue;
            const QPointF centre = shape->mapToScene(shape->boundingRect().center());
            const QPoint at = mapFromScene(centre);
            // The base class gets a copy that looks like a right click at the shape's centre, so
            // the scene finds the shape at that point. The position is given in viewport and in
            // screen coordinates, since the menu opens at the latter.
            QContextMenuEvent moved(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at), event->modifiers());
            QGraphicsView::contextMenuEvent(&moved);
            // Qt looks at the original event, so the outcome for the copy is carried over to it.
            event->setAccepted(moved.isAccepted());
            return;
        }
    }
    QGraphicsView::contextMenuEvent(event);
}

} // namespace ostrel::tessan
