#pragma once
// The widgets of the layout property dock, shared by its sections and its shape forms.
#include "reports/ReportLayoutPropertyDock.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace ostrel::tessan {

struct ReportTextForm {
    QWidget *page = nullptr;
    QLineEdit *binding = nullptr; // text field form only
    QPushButton *bindingBind = nullptr;
    QPlainTextEdit *text = nullptr;
    QPushButton *textBind = nullptr; // text form only
    QFontComboBox *font = nullptr;
    QDoubleSpinBox *size = nullptr;
    QComboBox *weight = nullptr;
    QComboBox *style = nullptr;
    QPushButton *color = nullptr;
    QComboBox *alignH = nullptr;
    QComboBox *alignV = nullptr;
};

struct ReportLayoutPropertyDock::Widgets {
    QStackedWidget *stack = nullptr;
    QWidget *emptyPage = nullptr;
    QWidget *pagePage = nullptr;
    QWidget *bandPage = nullptr;
    QWidget *shapePage = nullptr;
    QWidget *multiPage = nullptr;

    QLabel *pageSize = nullptr;
    QLabel *orientation = nullptr;
    QDoubleSpinBox *marginTop = nullptr;
    QDoubleSpinBox *marginRight = nullptr;
    QDoubleSpinBox *marginBottom = nullptr;
    QDoubleSpinBox *marginLeft = nullptr;

    QLabel *bandType = nullptr;
    QDoubleSpinBox *bandHeight = nullptr;
    QCheckBox *bandVisible = nullptr;
    QLabel *groupByLabel = nullptr;
    QLineEdit *groupBy = nullptr;
    QCheckBox *repeat = nullptr;
    QLabel *bandId = nullptr;

    QLabel *shapeId = nullptr;
    QLabel *shapeType = nullptr;
    QDoubleSpinBox *shapeX = nullptr;
    QDoubleSpinBox *shapeY = nullptr;
    QDoubleSpinBox *shapeWidth = nullptr;
    QDoubleSpinBox *shapeHeight = nullptr;
    QStackedWidget *forms = nullptr;

    QDoubleSpinBox *multiX = nullptr;
    QDoubleSpinBox *multiY = nullptr;
    QDoubleSpinBox *multiWidth = nullptr;
    QDoubleSpinBox *multiHeight = nullptr;
    QPushButton *multiDelete = nullptr;

    ReportTextForm textForm;
    ReportTextForm fieldForm;

    QWidget *imageForm = nullptr;
    QLineEdit *imageSource = nullptr;
    QPushButton *imageBrowse = nullptr;
    QPushButton *imageBind = nullptr;
    QComboBox *imageFit = nullptr;

    QWidget *styleForm = nullptr;
    QPushButton *styleFill = nullptr;
    QPushButton *styleStroke = nullptr;
    QDoubleSpinBox *styleStrokeWidth = nullptr;
    QDoubleSpinBox *styleCornerRadius = nullptr;

    QWidget *lineForm = nullptr;
    QPushButton *lineStroke = nullptr;
    QDoubleSpinBox *lineStrokeWidth = nullptr;
    QComboBox *lineDirection = nullptr;

    QWidget *dataForm = nullptr;
    QLineEdit *dataTitle = nullptr;
    QLineEdit *dataSource = nullptr;
    QLineEdit *dataFields = nullptr;
    QLineEdit *dataValue = nullptr;
    QLabel *gridLabel = nullptr;
    QWidget *gridRow = nullptr;
    QSpinBox *dataColumns = nullptr;
    QSpinBox *dataRows = nullptr;
};

// Kit pieces of the dock and its forms.
QDoubleSpinBox *makePointSpin(double low, double high, QWidget *parent, const char *objectName);
QLabel *makeIdField(QWidget *parent, const char *objectName);
QPushButton *makeColorSwatch(QWidget *parent, const char *objectName);
void setSwatchColor(QWidget *swatch, const QColor &color);
QColor swatchColor(const QWidget *swatch);
void setBoundState(QWidget *widget, const QString &binding);
// Fill a field from the model. A refill that follows an edit (`keepTyped`) leaves alone a field
// the user is typing in and has not committed yet, and sets only what differs, so the cursor stays.
void refillNumber(QDoubleSpinBox *spin, double value, bool keepTyped);
void refillText(QLineEdit *edit, const QString &text, bool keepTyped);
// Typed, or stepped with the arrows, and not yet committed: the box no longer shows what it was
// filled with.
bool typedOrStepped(const QDoubleSpinBox *spin);
// Set on the font box by the user's keys only; the line edit's own modified flag is reset by
// inline completion.
inline constexpr const char *kTypedFont = "ostrelTypedFont";

} // namespace ostrel::tessan
