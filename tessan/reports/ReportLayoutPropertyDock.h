#pragma once

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QDoubleSpinBox;

namespace ostrel::tessan {

struct ReportBand;
struct ReportData;
struct ReportShape;

// The properties of what is selected on the layout canvas: the page, a band, one
// shape with the form of its kind, or several shapes. Every edit becomes a signal
// naming the band or shape by id; the report editor applies it. The dock keeps ids,
// never items or records, and looks the report up through the canvas's provider of
// the selection (or the editor's lookup) whenever it needs it.
class ReportLayoutPropertyDock : public QWidget
{
    Q_OBJECT
public:
    using ReportLookup = std::function<ReportData *(const QString &reportId)>;

    explicit ReportLayoutPropertyDock(QWidget *parent = nullptr);
    ~ReportLayoutPropertyDock() override;

    void setReportLookup(ReportLookup lookup) { m_lookup = std::move(lookup); }
    // The report the editor shows, by id; empty for none.
    void setReport(const QString &reportId);
    QString reportId() const { return m_reportId; }
    void setAssetsDir(const QString &dir) { m_assetsDir = dir; }
    QString assetsDir() const { return m_assetsDir; }

    // The section shown: "empty", "page", "band", "shape" or "multi".
    QString currentSection() const;
    QStringList multiSelectionIds() const { return m_multiIds; }
    // The band and id of the shape shown, or of each picked shape in the order of
    // multiSelectionIds: a shape id may repeat in another band, so the id alone may name another.
    QList<std::pair<QString, QString>> selectedShapeRefs() const;

    // A field of the pane being typed in, with what it holds not yet sent and its cursor. A reload
    // of the report empties the pane and fills it again: the typing resumes where it was.
    struct Typing {
        QPointer<QWidget> field;
        QString text;
        bool typed = false;
        int cursor = -1;
    };
    Typing typing() const;
    void resumeTyping(const Typing &typing);

public slots:
    void setSelected(const QList<QGraphicsItem *> &items);
    // The layout changed (a move or resize by mouse or keys, a band's drag, an edit, an undo or
    // redo): the shown section (page, band, shape or shapes) follows it.
    void followLayout();
    // A drag on the canvas is under way (a band's border, a shape's handle, picked shapes moved):
    // the shown geometry follows it; the drag lands as one step when it ends.
    void followDrag();

signals:
    void bandHeightChanged(const QString &bandId, double pts);
    void bandVisibilityChanged(const QString &bandId, bool visible);
    void bandGroupByChanged(const QString &bandId, const QString &column);
    void bandRepeatOnContinuationChanged(const QString &bandId, bool repeat);
    void pageMarginsChanged(double top, double right, double bottom, double left);
    void shapePropertyChanged(const QString &shapeId, const QString &key, const QJsonValue &value);
    void shapeRectChanged(const QString &shapeId, const QRectF &localRect);
    void imageAssetChosen(const QString &filename);
    void shapeBindingChanged(const QString &shapeId, const QString &binding);
    void shapeBindingPropertyChanged(const QString &shapeId, const QString &propName, const QString &binding);
    void shapesDeleteRequested(const QStringList &ids);
    void multiShapeFieldChanged(const QStringList &ids, const QString &field, double value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Widgets;
    void buildSections();
    void buildForms();
    void showShape();
    void showBand();
    void showPage();
    void showMulti();
    void fillForm(const ReportShape &shape);
    void fillShapeRect(const ReportShape &record);
    // Where the canvas shows the shape: during a move drag its item is ahead of its record.
    QPointF shownPlace(const ReportShape &record) const;
    ReportData *report() const;
    ReportBand *selectedBand() const;
    ReportShape *selectedShape() const;
    // A font turned with the wheel and not yet written is written to the shape still selected.
    void flushFontWheelPauses();
    void emitShapeRect(QDoubleSpinBox *edited);
    void emitMargins(QDoubleSpinBox *edited);
    // What a picker was opened over: its answer goes only to that shape of that report and project.
    struct Asked {
        QString reportId;
        QString shapeId;
        QString assetsDir;
    };
    Asked askedAbout() const;
    bool stillAsked(const Asked &asked) const;
    // A binding picker over the selected shape, opened without waiting; `chosen` gets the binding
    // and the shape's id on OK while that shape is still the one shown.
    void openBindingPicker(const QString &initial, const QString &key,
                           std::function<void(const QString &binding, const QString &shapeId)> chosen);
    void openFieldPicker(const QString &key, QWidget *edit);
    void openPropertyPicker(const QString &key);
    void chooseSwatchColor(QWidget *swatch, const QString &key, const QString &title);
    void chooseImage();
    void takeImage(const QString &file, const QString &shapeId);

    std::unique_ptr<Widgets> w;
    bool m_updating = false;
    // Set while the section follows an edit or a drag, not a new selection.
    bool m_refill = false;
    bool m_live = false;
    QPointer<QGraphicsScene> m_scene;
    ReportLookup m_lookup;
    QString m_reportId;
    QString m_assetsDir;
    // The report of the selection, as the canvas resolves it; empty without a canvas selection.
    std::function<ReportData *()> m_selectionReport;
    QString m_bandId;
    QString m_shapeId;
    QString m_shapeBandId;
    QStringList m_multiIds;
    QStringList m_multiBandIds;
    std::vector<std::function<void()>> m_fontPauseFlushes;
};

// The colour text of the forms: "#rrggbb" when opaque, "#aarrggbb" otherwise.
QString colorToText(const QColor &color);

} // namespace ostrel::tessan
