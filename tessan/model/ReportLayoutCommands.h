#pragma once

#include "model/FoldingStep.h"
#include "model/ReportDefinition.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUndoCommand>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Undoable changes of one report layout. Commands look their targets up by id
// on every redo and undo; quick runs of moves and property edits merge.
namespace ostrel::tessan {

// The layout of the report the canvas shows, or nullptr when it is gone.
using ReportLayoutResolver = std::function<ReportLayout *()>;
using ReportChangeNotifier = std::function<void()>;

struct PageMargins {
    double top = 36;
    double right = 36;
    double bottom = 36;
    double left = 36;
};

class ReportLayoutCommand : public QUndoCommand, public FoldingStep
{
protected:
    ReportLayoutCommand(ReportLayoutResolver resolver, ReportChangeNotifier notify, const QString &text);
    ReportBand *band(const QString &bandId) const;
    ReportShape *shape(const QString &bandId, const QString &shapeId) const;
    // Finds shapes of one step over many: each band is looked through once, not once per shape.
    std::function<ReportShape *(const QString &bandId, const QString &shapeId)> shapeFinder() const;
    void notify() const;

    ReportLayoutResolver m_resolver;
    ReportChangeNotifier m_notify;
};

// Changes of several shapes as one step (a paste, a delete, a drag of the picked shapes),
// told once when done or taken back: each notice commits the whole module, so one per shape
// made a step of N shapes cost N times a commit of the module.
class ShapesBatchCommand : public QUndoCommand
{
public:
    // Each change is made with no notifier of its own.
    ShapesBatchCommand(const QString &text, std::vector<std::unique_ptr<QUndoCommand>> changes,
                       ReportChangeNotifier notify);
    void redo() override;
    void undo() override;

private:
    std::vector<std::unique_ptr<QUndoCommand>> m_changes;
    ReportChangeNotifier m_notify;
};

class AddShapeCommand : public ReportLayoutCommand
{
public:
    AddShapeCommand(ReportLayoutResolver resolver, QString bandId, ReportShape shape, ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    QString m_bandId;
    ReportShape m_shape;
};

class RemoveShapeCommand : public ReportLayoutCommand
{
public:
    RemoveShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    QString m_bandId;
    QString m_shapeId;
    std::optional<ReportShape> m_kept;
    qsizetype m_index = -1;
};

class MoveShapeCommand : public ReportLayoutCommand
{
public:
    static constexpr int kId = 1001;
    static constexpr qint64 kMergeWindowMs = 200;
    MoveShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, double oldX, double oldY,
                     double newX, double newY, ReportChangeNotifier notify = {},
                     QDateTime at = QDateTime::currentDateTime());
    void redo() override;
    void undo() override;
    int id() const override { return folds() ? kId : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply(double x, double y);
    QString m_bandId;
    QString m_shapeId;
    double m_oldX, m_oldY, m_newX, m_newY;
    QDateTime m_at;
};

// Arrow-key moves of the selected shapes. Every press of one run (the same shapes, with
// nothing in between) folds into the first press's step, however slow the presses.
class NudgeShapesCommand : public ReportLayoutCommand
{
public:
    static constexpr int kId = 1003;
    struct Move {
        QString bandId;
        QString shapeId;
        QPointF from;
        QPointF to;
    };
    NudgeShapesCommand(ReportLayoutResolver resolver, QList<Move> moves, quint64 run, ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;
    int id() const override { return folds() ? kId : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply(bool forward);
    QList<Move> m_moves;
    quint64 m_run;
};

// Ctrl+arrow resizes of the selected shapes from their top-left corners, folded per run as
// the nudge does: one step for the run, none when the run comes back to where it began.
class ResizeShapesCommand : public ReportLayoutCommand
{
public:
    static constexpr int kId = 1004;
    struct Resize {
        QString bandId;
        QString shapeId;
        QSizeF from;
        QSizeF to;
    };
    ResizeShapesCommand(ReportLayoutResolver resolver, QList<Resize> resizes, quint64 run, ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;
    int id() const override { return folds() ? kId : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply(bool forward);
    QList<Resize> m_resizes;
    quint64 m_run;
};

// A shape moved to the end of its band's list (drawn over the others) or to its start.
class RestackShapeCommand : public ReportLayoutCommand
{
public:
    RestackShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, bool toFront,
                        ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    QString m_bandId;
    QString m_shapeId;
    bool m_toFront;
    qsizetype m_from = -1;
};

class ResizeShapeCommand : public ReportLayoutCommand
{
public:
    ResizeShapeCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, QRectF oldRect, QRectF newRect,
                       ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    void apply(const QRectF &rect);
    QString m_bandId;
    QString m_shapeId;
    QRectF m_old, m_new;
};

class EditShapePropertyCommand : public ReportLayoutCommand
{
public:
    static constexpr int kId = 1002;
    static constexpr qint64 kMergeWindowMs = 500;
    enum Kind { Property = 0, Binding = 1, PropertyBinding = 2 };
    // Kind 1 for the key "_binding", else 0.
    EditShapePropertyCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, QString key,
                             QJsonValue oldValue, QJsonValue newValue, ReportChangeNotifier notify = {},
                             QDateTime at = QDateTime::currentDateTime());
    EditShapePropertyCommand(ReportLayoutResolver resolver, QString bandId, QString shapeId, QString key, int kind,
                             QJsonValue oldValue, QJsonValue newValue, ReportChangeNotifier notify = {},
                             QDateTime at = QDateTime::currentDateTime());
    void redo() override;
    void undo() override;
    int id() const override { return folds() ? kId : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    void apply(const QJsonValue &value);
    QString m_bandId;
    QString m_shapeId;
    QString m_key;
    int m_kind;
    QJsonValue m_old, m_new;
    QDateTime m_at;
};

class EditBandHeightCommand : public ReportLayoutCommand
{
public:
    EditBandHeightCommand(ReportLayoutResolver resolver, QString bandId, double oldHeight, double newHeight,
                          ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    void apply(double height);
    QString m_bandId;
    double m_old, m_new;
};

class EditBandVisibilityCommand : public ReportLayoutCommand
{
public:
    EditBandVisibilityCommand(ReportLayoutResolver resolver, QString bandId, bool oldVisible, bool newVisible,
                              ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    void apply(bool visible);
    QString m_bandId;
    bool m_old, m_new;
};

class EditPageMarginCommand : public ReportLayoutCommand
{
public:
    EditPageMarginCommand(ReportLayoutResolver resolver, PageMargins oldMargins, PageMargins newMargins,
                          ReportChangeNotifier notify = {});
    void redo() override;
    void undo() override;

private:
    void apply(const PageMargins &margins);
    PageMargins m_old, m_new;
};

class AddGroupLevelCommand : public ReportLayoutCommand
{
public:
    AddGroupLevelCommand(ReportLayoutResolver resolver, QString detailBandId, ReportBand header, ReportBand footer,
                         ReportChangeNotifier notify = {}, bool removal = false);
    void redo() override;
    void undo() override;

private:
    void insertLevel();
    void removeLevel();
    QString m_detailId;
    ReportBand m_header, m_footer;
    bool m_removal;
};

} // namespace ostrel::tessan
