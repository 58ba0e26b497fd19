// The property forms of the layout dock's Shape section, one per shape kind, with
// their bind buttons, colour swatches and the picture chooser.
#include "reports/ReportLayoutPropertyDockPrivate.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "reports/ReportShapeItem.h"

#include "bindings/BindingPickerDialog.h"
#include "model/ReportDefinition.h"
#include "ostrel/net/LogText.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel::tessan {

namespace {

// The image source field only shows where the picture comes from and is never written back: a
// picture written into the report as a data URL is shown by its start, not laid out whole.
constexpr qsizetype kShownImageSourceChars = 256;

// Passing the page to the constructor installs the layout on it, so the caller just adds rows. The
// margins are zero because each page fills the dock's stack and would otherwise be indented twice.
QFormLayout *shapeFormLayout(QWidget *page)
{
    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Where the pane is too narrow for a label and its field side by side, the field goes under it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    return form;
}

// What the font box last showed from the model; a name equal to it is no change.
constexpr const char *kFilledFont = "ostrelFilledFont";
// Set while the box handles an arrow key: the box then picks the next font and says "activated",
// which is a step through the list, not a pick.
constexpr const char *kSteppingFont = "ostrelSteppingFont";
// The wheel steps the same way, but a box turned without focus is never left: the name shown is
// written once the turns pause.
constexpr const char *kWheelingFont = "ostrelWheelingFont";
// Object name that ties the timer to its font box: buildForms gives it to the timer and
// fontWheelPause looks it up, so eventFilter can reach the timer from the box alone.
constexpr const char *kFontWheelPause = "fontWheelPause";
// Each wheel step starts the wait anew, so a run of turns becomes one write: steps at 0, 300 and
// 700 ms write the font once, at 1300 ms.
constexpr int kFontWheelPauseMs = 600;

// Looks among the box's direct children and returns null when none has the name, so callers test
// the result before they stop the timer.
QTimer *fontWheelPause(const QFontComboBox *box)
{
    return box->findChild<QTimer *>(QLatin1String(kFontWheelPause), Qt::FindDirectChildrenOnly);
}

// The name in the font box as one the box lists, spelled as listed, or the name the model holds;
// empty for anything else (a half-typed or made-up name).
QString fontBoxChoice(const QFontComboBox *box)
{
    // The line edit is read rather than the current index, since text typed or refused may differ
    // from the entry the box has selected.
    const QString typed = box->lineEdit()->text().trimmed();
    if (typed.isEmpty())
        return {};
    // MatchFixedString ignores case, so "arial" finds "Arial", and itemText hands back the listed
    // spelling. Only whole names match; "Ari" finds nothing.
    if (const int at = box->findText(typed, Qt::MatchFixedString); at >= 0)
        return box->itemText(at);
    // A report can name a font this machine does not list. Such a name is accepted as long as the
    // text is still exactly what refillFont put there, so leaving the box untouched does not count
    // as a refused name.
    const QString filled = box->property(kFilledFont).toString();
    return typed == filled ? filled : QString();
}

// Shows the model's font and makes it the baseline for the next commit. It causes no write: the
// slots connected in buildForms listen to textEdited, editingFinished and activated, none of which
// fire for a font or text set from code.
void refillFont(QFontComboBox *box, const QString &family, bool keepTyped)
{
    QLineEdit *edit = box->lineEdit();
    // All three conditions are needed to leave the text alone: the caller asks for it, the box has
    // the focus, and the user has typed or stepped since the last fill. The baseline then stays
    // too, so the pending name is still compared with what was shown before.
    if (keepTyped && edit->hasFocus() && box->property(kTypedFont).toBool())
        return;
    box->setCurrentFont(QFont(family));
    // Setting the font the box already holds leaves a refused name in the text.
    if (edit->text() != box->currentText())
        edit->setText(box->currentText());
    box->setProperty(kTypedFont, false);
    // The baseline is the text the box ended up showing, not the family passed in, because
    // commitFont compares it with a name read from this same box.
    box->setProperty(kFilledFont, box->currentText());
}

// Only builds the button; the caller connects it to a picker. The parent may be null when a row
// made afterwards takes the button over.
QPushButton *makeBindButton(QWidget *parent, const QString &objectName)
{
    QPushButton *button = ui::iconButton(QStringLiteral("link"),
                                         QObject::tr("Bind this property to a parameter, data source, or expression"), parent);
    button->setObjectName(objectName);
    return button;
}

// Row for a swatch or number box: the stretch between the two keeps the widget at its own width on
// the left and pushes the bind button to the right edge. Both widgets are reparented, so callers
// may create them without a parent and the row then owns them.
QWidget *bindableWidgetRow(QWidget *parent, QWidget *widget, QPushButton *bind)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    widget->setParent(row);
    bind->setParent(row);
    layout->addWidget(widget);
    layout->addStretch(1);
    layout->addWidget(bind);
    return row;
}

// Same ownership as bindableWidgetRow, but there is no spacer: the edit has the stretch factor and
// takes all the width the bind button leaves.
QWidget *bindableFieldRow(QWidget *parent, QLineEdit *edit, QPushButton *bind)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    edit->setParent(row);
    bind->setParent(row);
    layout->addWidget(edit, 1);
    layout->addWidget(bind);
    return row;
}

// The pane is narrow: a box takes the width the form gives it, not its longest entry's.
void fitNarrowPane(QComboBox *box)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(6);
}

// Each item pairs the translated text with the word stored in the report, so a language change
// never reaches the file. fillForm picks entries by position, so the order given here must match
// the indexes used there. Callers connect to the box after this returns, because adding the first
// item already moves the current index from -1 to 0.
QComboBox *choiceBox(QWidget *parent, const QString &objectName, const QList<std::pair<QString, QString>> &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    fitNarrowPane(box);
    for (const auto &[text, data] : items)
        box->addItem(text, data);
    return box;
}

// An empty binding gives an empty tooltip, which also clears the one left by a shape shown
// earlier.
QString boundTip(const QString &binding)
{
    return binding.isEmpty() ? QString() : ui::plainToolTip(QObject::tr("bound to %1").arg(binding));
}

// Takes a position, not item data. An index out of range lands on the nearest entry: with three
// items, 5 selects 2 and -1 selects 0. The box must hold at least one item, since std::clamp needs
// an upper bound that is not below 0.
void setComboData(QComboBox *box, int index)
{
    box->setCurrentIndex(std::clamp(index, 0, box->count() - 1));
}

// Accepts whole JSON numbers below 1e9 in size, a bound that keeps the cast within int. With a
// fallback of 3, the number 5 gives 5, while 2.5, 2e9, the string "5" and a missing value all give
// 3.
int jsonInt(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    return d == std::floor(d) && std::fabs(d) < 1e9 ? int(d) : fallback;
}

// Copies a picture over a name already reserved in the assets folder: a temporary file renamed
// over it, so a failed copy leaves no half-written picture. Empty on success, else why not.
QString copyPictureOver(QFile &in, const QString &target)
{
    // Reads from the current position of `in`, so it must be open and at its start. Until commit
    // the bytes go to a temporary file, and each early return drops that file with `out`, leaving
    // the target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // The block can stay uninitialised because only the first `got` bytes, those just read, are
    // written out.
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return in.errorString();
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return out.errorString();
    }
    // The rename happens here. Errors held back by buffering, such as a full disk, can also show
    // up at this point, so the copy counts as done only after commit succeeds.
    if (!out.commit())
        return out.errorString();
    return {};
}

// True when both files hold the same bytes; read in blocks, as pictures can be large.
bool samePictureBytes(const QString &a, const QString &b)
{
    // Comparing the sizes first settles most differing pairs without reading them. A file that
    // cannot be opened counts as different, so the caller moves on to another name instead of
    // reusing this one.
    QFile one(a);
    QFile two(b);
    if (!one.open(QIODevice::ReadOnly) || !two.open(QIODevice::ReadOnly) || one.size() != two.size())
        return false;
    constexpr qint64 blockSize = 256 * 1024;
    for (;;) {
        const QByteArray x = one.read(blockSize);
        const QByteArray y = two.read(blockSize);
        if (x != y)
            return false;
        // A failed read returns an empty block just as the end of the file does. Two empty blocks
        // are therefore equal only if neither file reports an error.
        if (x.isEmpty())
            return one.error() == QFileDevice::NoError && two.error() == QFileDevice::NoError;
    }
}

// "logo.png", "logo-2.png", "logo-3.png", ...
QString numberedPictureName(const QString &name, int number)
{
    // Number 1 is the plain name. For "logo.png" and 2, the size 8 less the suffix 3 less the dot
    // leaves "logo", giving "logo-2.png". Only the last suffix is split off, so "a.tar.gz" becomes
    // "a.tar-2.gz"; a name without a suffix gets the number at its end.
    if (number < 2)
        return name;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    // One pass: a "%1" in the name stays as it is.
    return suffix.isEmpty() ? QStringLiteral("%1-%2").arg(stem, QString::number(number))
                            : QStringLiteral("%1-%2.%3").arg(stem, QString::number(number), suffix);
}

// Result of placePicture, handed by value from the worker thread to the GUI thread. One of the two
// fields is filled, and the receiver looks at the error first.
struct PlacedPicture {
    QString name;  // the name the shape stores
    QString error; // why the picture could not be placed, else empty
};

// Places a picture into the assets folder under its own name, or under the first free numbered
// name when a different picture already has it: other reports naming that picture keep it. The
// same bytes under that name are taken as they are. A name is reserved by creating it, so two
// copies running at once never pick the same one.
PlacedPicture placePicture(const QString &source, const QString &folder, const QString &name)
{
    // Runs on a worker thread, so nothing here may touch a widget. mkpath also succeeds when the
    // folder already exists, so only a folder that cannot be made ends the call.
    if (!QDir().mkpath(folder))
        return {{}, QObject::tr("The assets folder %1 could not be created.").arg(QDir::toNativeSeparators(folder))};
    // Opened before any name is reserved, so an unreadable source leaves no empty file in the
    // folder. One open serves the whole loop, because every path that copies from it returns
    // straight after.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, in.errorString()};
    constexpr int maxNumber = 1000;
    // If "logo.png" holds another picture and "logo-2.png" holds this one, the first round finds
    // different bytes and the second returns "logo-2.png" without copying. If "logo-2.png" were
    // free, the second round would create it and copy into it.
    for (int number = 1; number <= maxNumber; ++number) {
        const QString candidate = numberedPictureName(name, number);
        const QString target = QDir(folder).filePath(candidate);
        QFile reserve(target);
        // NewOnly makes the test for a free name and its creation one step. A separate exists()
        // check would let two copies both see the name as free.
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Closed before the copy, because Windows refuses to rename a file over one that is
            // still open.
            reserve.close();
            const QString error = copyPictureOver(in, target);
            if (!error.isEmpty()) {
                // The reservation is an empty file under the final name. Left behind after a
                // failed copy, it would look like a picture and push the next attempt to a higher
                // number.
                QFile::remove(target);
                return {{}, error};
            }
            return {candidate, {}};
        }
        // The open failed although nothing has this name, so the cause is something else, such as
        // a folder without write permission. Further numbers would fail alike, so the loop stops
        // with that reason.
        if (!QFileInfo::exists(target))
            return {{}, reserve.errorString()};
        if (samePictureBytes(source, target))
            return {candidate, {}};
    }
    // The name is filled in last, so a "%1" inside it is not taken for a place to put the number.
    return {{}, QObject::tr("The assets folder already holds %1 different pictures named like %2.").arg(maxNumber).arg(name)};
}

} // namespace

// Text form of a colour as stored in the report. Opaque red gives "#ff0000"; at alpha 128 it gives
// "#80ff0000", with the alpha in front. QColor::fromString reads both forms back, which fillForm
// relies on.
QString colorToText(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb).toLower();
    return color.name(QColor::HexArgb).toLower();
}

// Starts as black so that the swatch has a look and a stored colour before the first shape is
// shown. The name is copied into a QString, so the pointer need only last for the call.
QPushButton *makeColorSwatch(QWidget *parent, const char *objectName)
{
    auto *swatch = new QPushButton(parent);
    swatch->setObjectName(QString::fromLatin1(objectName));
    swatch->setFixedSize(24, 24);
    setSwatchColor(swatch, Qt::black);
    return swatch;
}

// Paints the swatch from the colour given and the binding state stored on it, so setBoundState has
// to run first when the binding changes. A bound swatch gets a 2-pixel accent border and a tooltip
// naming the binding; an unbound one gets a 1-pixel plain border and no tooltip.
void setSwatchColor(QWidget *swatch, const QColor &color)
{
    const bool bound = swatch->property("bound").toBool();
    const QString binding = swatch->property("boundTooltip").toString();
    swatch->setStyleSheet(QStringLiteral("background: %1; border: %2px solid %3; border-radius: %4px;")
                              .arg(colorToText(color))
                              .arg(bound ? 2 : 1)
                              .arg(bound ? tokenHex(ColorToken::accent) : tokenHex(ColorToken::border))
                              .arg(4));
    // Kept as a property so that swatchColor can hand the exact colour back, for example to start
    // the colour dialog, without parsing the style sheet.
    swatch->setProperty("color", color);
    swatch->setToolTip(bound ? boundTip(binding) : QString());
}

QColor swatchColor(const QWidget *swatch)
{
    const QVariant stored = swatch->property("color");
    return stored.isValid() ? stored.value<QColor>() : QColor(Qt::black);
}

// Only records the state, with an empty binding meaning unbound. The border and tooltip follow at
// the next setSwatchColor, which is why fillForm calls the two in this order.
void setBoundState(QWidget *widget, const QString &binding)
{
    widget->setProperty("bound", !binding.isEmpty());
    widget->setProperty("boundTooltip", binding);
}

// Builds one page per group of shape kinds into the stack w->forms, once; fillForm later fills a
// page and brings it to the front. The editors never change the shape themselves: they emit
// signals carrying the shape's id, a key and a value, and the new state comes back through
// fillForm.
void ReportLayoutPropertyDock::buildForms()
{
    // A field change of the selected shape, while nothing is being filled.
    const auto emitProperty = [this](const QString &key, const QJsonValue &value) {
        // Filling a form sets indexes, numbers and text from code, and these fire the same change
        // signals as the user's edits. Without this test, showing a shape would write its values,
        // defaults included, back into the report.
        if (m_updating)
            return;
        // The id is copied: applying the edit may move the record.
        if (const ReportShape *record = selectedShape()) {
            const QString id = record->id;
            emit shapePropertyChanged(id, key, value);
        }
    };
    // Builds the page for a label or, with `field` set, for a text field. The field version has a
    // binding row, and its text is a fallback without a bind button; the label version has a
    // button that inserts a binding into the text. The prefix begins each object name, as in
    // "textFormWeight".
    const auto buildTextForm = [&, this](ReportTextForm &form, bool field, const char *prefix) {
        const QString p = QString::fromLatin1(prefix);
        form.page = new QWidget(w->forms);
        form.page->setObjectName(p + QStringLiteral("Form"));
        QFormLayout *layout = shapeFormLayout(form.page);
        if (field) {
            // Made without a parent, since bindableFieldRow takes it over.
            form.binding = new QLineEdit;
            form.binding->setObjectName(p + QStringLiteral("Binding"));
            form.binding->setPlaceholderText(tr("{param.name} or {ds.field}"));
            form.bindingBind = makeBindButton(form.page, p + QStringLiteral("BindingBind"));
            layout->addRow(tr("Binding:"), bindableFieldRow(form.page, form.binding, form.bindingBind));
        }
        form.text = new QPlainTextEdit(form.page);
        form.text->setObjectName(p + QStringLiteral("Text"));
        form.text->setMaximumHeight(60);
        // Tab moves on to the next field like in the other editors, instead of putting a tab
        // character into the text.
        form.text->setTabChangesFocus(true);
        if (field) {
            form.text->setPlaceholderText(tr("Fallback text (used when the binding is empty)"));
            layout->addRow(tr("Text:"), form.text);
        } else {
            auto *row = new QWidget(form.page);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(4);
            form.text->setParent(row);
            rowLayout->addWidget(form.text, 1);
            form.textBind = ui::iconButton(QStringLiteral("link"), tr("Insert binding (parameter, data source, or expression)"), row);
            form.textBind->setObjectName(p + QStringLiteral("TextBind"));
            rowLayout->addWidget(form.textBind, 0, Qt::AlignTop);
            layout->addRow(tr("Text:"), row);
        }
        form.font = new QFontComboBox(form.page);
        form.font->setObjectName(p + QStringLiteral("Font"));
        fitNarrowPane(form.font);
        layout->addRow(tr("Font:"), form.font);
        form.size = makePointSpin(4, 200, form.page, (p + QStringLiteral("Size")).toLatin1().constData());
        layout->addRow(tr("Size:"), form.size);
        form.weight = choiceBox(form.page, p + QStringLiteral("Weight"),
                                {{tr("Normal"), QStringLiteral("normal")}, {tr("Bold"), QStringLiteral("bold")}});
        layout->addRow(tr("Weight:"), form.weight);
        form.style = choiceBox(form.page, p + QStringLiteral("Style"),
                               {{tr("Normal"), QStringLiteral("normal")}, {tr("Italic"), QStringLiteral("italic")}});
        layout->addRow(tr("Style:"), form.style);
        // The temporary byte array lives until the end of this statement, which is long enough
        // because makeColorSwatch copies the name.
        form.color = makeColorSwatch(form.page, (p + QStringLiteral("Color")).toLatin1().constData());
        layout->addRow(tr("Color:"), form.color);
        form.alignH = choiceBox(form.page, p + QStringLiteral("AlignH"),
                                {{tr("Left"), QStringLiteral("left")},
                                 {tr("Center"), QStringLiteral("center")},
                                 {tr("Right"), QStringLiteral("right")}});
        layout->addRow(tr("Align H:"), form.alignH);
        form.alignV = choiceBox(form.page, p + QStringLiteral("AlignV"),
                                {{tr("Top"), QStringLiteral("top")},
                                 {tr("Middle"), QStringLiteral("middle")},
                                 {tr("Bottom"), QStringLiteral("bottom")}});
        layout->addRow(tr("Align V:"), form.alignV);

        // The slots outlive this call, so they hold the widget's own pointer. The text is sent at
        // every change, unlike the font, and a binding put in by the picker travels the same way.
        QPlainTextEdit *text = form.text;
        connect(text, &QPlainTextEdit::textChanged, this,
                [emitProperty, text] { emitProperty(QStringLiteral("text"), ui::wholePlainText(text)); });
        // Written on Return, a pick from the list, or leaving the box, never at each key: a name
        // half typed (or completed inline) is not a font, and each write would be its own undo step.
        QFontComboBox *font = form.font;
        // By default an editable box adds the text to its list on Return. A made-up name would
        // then be found by fontBoxChoice and pass for a real font.
        font->setInsertPolicy(QComboBox::NoInsert);
        // A child of the box, so it is deleted with it and fontWheelPause can find it there.
        auto *wheelPause = new QTimer(font);
        wheelPause->setObjectName(QLatin1String(kFontWheelPause));
        wheelPause->setSingleShot(true);
        wheelPause->setInterval(kFontWheelPauseMs);
        // The single place where a font is written. With "Arial" shown, typing "arial" only
        // corrects the spelling and sends nothing, "Nosuch" puts "Arial" back, and another listed
        // name is sent. The baseline is not moved here; refillFont does that when the model's
        // value comes back.
        const auto commitFont = [emitProperty, font, wheelPause] {
            // Return or leaving the box may come during the wheel's pause. Stopping the timer
            // keeps the same name from being committed a second time when it runs out.
            wheelPause->stop();
            const QString filled = font->property(kFilledFont).toString();
            const QString name = fontBoxChoice(font);
            // Cleared before the name is sent: a refill caused by that change must be able to
            // replace the text, and refillFont would keep it while it still counted as typed.
            font->setProperty(kTypedFont, false);
            if (name.isEmpty()) {
                font->lineEdit()->setText(filled);
                return;
            }
            if (font->lineEdit()->text() != name)
                font->lineEdit()->setText(name);
            if (name != filled)
                emitProperty(QStringLiteral("fontFamily"), name);
        };
        // textEdited fires for the user's typing but not for setText, so names filled in from the
        // model are not marked as typed.
        connect(font->lineEdit(), &QLineEdit::textEdited, font, [font] { font->setProperty(kTypedFont, true); });
        connect(font->lineEdit(), &QLineEdit::editingFinished, this, commitFont);
        // A step with the arrows or the wheel counts as typing the name; Return, leaving the box or
        // the wheel's pause writes it.
        connect(font, &QComboBox::activated, this, [font, commitFont, wheelPause] {
            // eventFilter sets this flag before the box handles the key or wheel event, so it is
            // up to date here. A pick from the open list finds it cleared and is written at once.
            if (!font->property(kSteppingFont).toBool())
                return commitFont();
            font->setProperty(kTypedFont, true);
            // Only wheel steps start the pause; a step by arrow key waits for Return or for the
            // focus to leave. Starting a timer that is already running begins its interval again.
            if (font->property(kWheelingFont).toBool())
                wheelPause->start();
        });
        connect(wheelPause, &QTimer::timeout, this, commitFont);
        // Each text form adds one entry, which writes a wheel step still waiting for its pause. It
        // must run while the shape that was stepped is still selected, because emitProperty sends
        // the change to whichever shape is selected then. With no pause running it does nothing.
        m_fontPauseFlushes.push_back([wheelPause, commitFont] {
            if (wheelPause->isActive())
                commitFont();
        });
        // The filter sees each event before the box does, which is what lets it set the stepping
        // flags ahead of "activated".
        font->installEventFilter(this);
        QDoubleSpinBox *size = form.size;
        connect(size, &QDoubleSpinBox::editingFinished, this,
                [emitProperty, size] { emitProperty(QStringLiteral("fontSize"), size->value()); });
        // These four boxes differ only in their key. The item data is what is sent, so picking
        // "Right" sends "right" under "alignH" in any language.
        for (const auto &[box, key] : {std::pair{form.weight, QStringLiteral("fontWeight")},
                                       std::pair{form.style, QStringLiteral("fontStyle")},
                                       std::pair{form.alignH, QStringLiteral("alignH")},
                                       std::pair{form.alignV, QStringLiteral("alignV")}}) {
            QComboBox *combo = box;
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [emitProperty, combo, key] { emitProperty(key, combo->currentData().toString()); });
        }
        QPushButton *color = form.color;
        connect(color, &QPushButton::clicked, this,
                [this, color] { chooseSwatchColor(color, QStringLiteral("color"), tr("Text color")); });
        if (form.textBind)
            connect(form.textBind, &QPushButton::clicked, this, [this, text] {
                // The chosen binding replaces the whole text. setPlainText fires textChanged,
                // which sends the new text, so nothing is emitted here.
                openBindingPicker(text->toPlainText(), QStringLiteral("text"),
                                  [text](const QString &binding, const QString &) { text->setPlainText(binding); });
            });
        if (form.binding) {
            QLineEdit *binding = form.binding;
            // The field's main binding is not an entry among the properties and has its own
            // signal. It therefore bypasses emitProperty and repeats that function's test and its
            // copy of the id.
            connect(binding, &QLineEdit::editingFinished, this, [this, binding] {
                if (m_updating)
                    return;
                if (const ReportShape *record = selectedShape()) {
                    const QString id = record->id;
                    emit shapeBindingChanged(id, binding->text());
                }
            });
            connect(form.bindingBind, &QPushButton::clicked, this, [this, binding] {
                openBindingPicker(binding->text(), QStringLiteral("binding"),
                                  [this, binding](const QString &chosen, const QString &shapeId) {
                                      // Unlike setPlainText above, setText on a line edit does not
                                      // fire editingFinished, so the change has to be emitted by
                                      // hand.
                                      binding->setText(chosen);
                                      if (!m_updating)
                                          emit shapeBindingChanged(shapeId, chosen);
                                  });
            });
        }
        w->forms->addWidget(form.page);
    };
    buildTextForm(w->textForm, false, "textForm");
    buildTextForm(w->fieldForm, true, "fieldForm");

    // Image.
    w->imageForm = new QWidget(w->forms);
    w->imageForm->setObjectName(QStringLiteral("imageForm"));
    QFormLayout *image = shapeFormLayout(w->imageForm);
    auto *sourceRow = new QWidget(w->imageForm);
    auto *sourceLayout = new QHBoxLayout(sourceRow);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->setSpacing(4);
    w->imageSource = new QLineEdit(sourceRow);
    w->imageSource->setObjectName(QStringLiteral("imageFormSource"));
    // The text shown may be a binding or a shortened data URL, so it must not be edited as a
    // value. The source changes through the browse and bind buttons.
    w->imageSource->setReadOnly(true);
    w->imageSource->setPlaceholderText(tr("(no image)"));
    w->imageBrowse = ui::secondaryButton(tr("Browse…"), sourceRow);
    w->imageBrowse->setObjectName(QStringLiteral("imageFormBrowse"));
    w->imageBind = makeBindButton(sourceRow, QStringLiteral("imageFormBind"));
    sourceLayout->addWidget(w->imageSource, 1);
    sourceLayout->addWidget(w->imageBrowse);
    sourceLayout->addWidget(w->imageBind);
    image->addRow(tr("Source:"), sourceRow);
    w->imageFit = choiceBox(w->imageForm, QStringLiteral("imageFormFit"),
                            {{tr("Stretch"), QStringLiteral("stretch")},
                             {tr("Contain"), QStringLiteral("contain")},
                             {tr("Cover"), QStringLiteral("cover")}});
    image->addRow(tr("Fit:"), w->imageFit);
    connect(w->imageBrowse, &QPushButton::clicked, this, &ReportLayoutPropertyDock::chooseImage);
    connect(w->imageBind, &QPushButton::clicked, this, [this] { openPropertyPicker(QStringLiteral("src")); });
    connect(w->imageFit, &QComboBox::currentIndexChanged, this,
            [this, emitProperty] { emitProperty(QStringLiteral("fit"), w->imageFit->currentData().toString()); });
    w->forms->addWidget(w->imageForm);

    // Figures and lines.
    const auto swatchRow = [this](QWidget *page, QPushButton **swatch, const char *name, const QString &key,
                                  const QString &title) {
        *swatch = makeColorSwatch(nullptr, name);
        QPushButton *bind = makeBindButton(nullptr, QString::fromLatin1(name) + QStringLiteral("Bind"));
        // The slots run long after this lambda has returned, so they take the widget's pointer by
        // value rather than the parameter that points to it.
        QPushButton *target = *swatch;
        connect(target, &QPushButton::clicked, this, [this, target, key, title] { chooseSwatchColor(target, key, title); });
        connect(bind, &QPushButton::clicked, this, [this, key] { openPropertyPicker(key); });
        return bindableWidgetRow(page, *swatch, bind);
    };
    // Counterpart of swatchRow for a number: the value goes out when editing ends, not at each
    // digit, so typing 12 does not first send 1.
    const auto pointRow = [this, emitProperty](QWidget *page, QDoubleSpinBox **spin, const char *name, const QString &key) {
        *spin = makePointSpin(0, 100, nullptr, name);
        QPushButton *bind = makeBindButton(nullptr, QString::fromLatin1(name) + QStringLiteral("Bind"));
        QDoubleSpinBox *target = *spin;
        connect(target, &QDoubleSpinBox::editingFinished, this, [emitProperty, target, key] { emitProperty(key, target->value()); });
        connect(bind, &QPushButton::clicked, this, [this, key] { openPropertyPicker(key); });
        return bindableWidgetRow(page, *spin, bind);
    };
    // One page serves rectangles, ellipses, stars and polygons, with the same rows for all of
    // them.
    w->styleForm = new QWidget(w->forms);
    w->styleForm->setObjectName(QStringLiteral("styleForm"));
    QFormLayout *style = shapeFormLayout(w->styleForm);
    style->addRow(tr("Fill:"), swatchRow(w->styleForm, &w->styleFill, "styleFormFill", QStringLiteral("fill"), tr("Fill color")));
    style->addRow(tr("Stroke:"),
                  swatchRow(w->styleForm, &w->styleStroke, "styleFormStroke", QStringLiteral("stroke"), tr("Stroke color")));
    style->addRow(tr("Stroke width:"),
                  pointRow(w->styleForm, &w->styleStrokeWidth, "styleFormStrokeWidth", QStringLiteral("strokeWidth")));
    style->addRow(tr("Corner radius:"),
                  pointRow(w->styleForm, &w->styleCornerRadius, "styleFormCornerRadius", QStringLiteral("cornerRadius")));
    w->forms->addWidget(w->styleForm);

    w->lineForm = new QWidget(w->forms);
    w->lineForm->setObjectName(QStringLiteral("lineForm"));
    QFormLayout *line = shapeFormLayout(w->lineForm);
    line->addRow(tr("Stroke:"),
                 swatchRow(w->lineForm, &w->lineStroke, "lineFormStroke", QStringLiteral("stroke"), tr("Stroke color")));
    line->addRow(tr("Stroke width:"),
                 pointRow(w->lineForm, &w->lineStrokeWidth, "lineFormStrokeWidth", QStringLiteral("strokeWidth")));
    // The item order is relied on by fillForm, which selects 0 for "tlbr" and 1 for the other
    // diagonal.
    w->lineDirection = choiceBox(w->lineForm, QStringLiteral("lineFormDirection"),
                                 {{tr("Top-left → Bottom-right"), QStringLiteral("tlbr")},
                                  {tr("Top-right → Bottom-left"), QStringLiteral("trbl")}});
    line->addRow(tr("Direction:"), w->lineDirection);
    connect(w->lineDirection, &QComboBox::currentIndexChanged, this,
            [this, emitProperty] { emitProperty(QStringLiteral("direction"), w->lineDirection->currentData().toString()); });
    w->forms->addWidget(w->lineForm);

    // Data components.
    w->dataForm = new QWidget(w->forms);
    w->dataForm->setObjectName(QStringLiteral("dataForm"));
    QFormLayout *data = shapeFormLayout(w->dataForm);
    const auto fieldRow = [this, emitProperty](QLineEdit **edit, const char *name, const QString &key, const QString &placeholder) {
        *edit = new QLineEdit;
        (*edit)->setObjectName(QString::fromLatin1(name));
        (*edit)->setPlaceholderText(placeholder);
        // Left, the field writes its text back: a cut one would replace the stored expression.
        ui::takeTextsWhole(*edit);
        QPushButton *bind = makeBindButton(nullptr, QString::fromLatin1(name) + QStringLiteral("Bind"));
        QLineEdit *target = *edit;
        connect(target, &QLineEdit::editingFinished, this, [emitProperty, target, key] { emitProperty(key, target->text()); });
        // The edit is passed along so that the picker can start from its text when the property
        // has no binding yet.
        connect(bind, &QPushButton::clicked, this, [this, key, target] { openFieldPicker(key, target); });
        return bindableFieldRow(w->dataForm, *edit, bind);
    };
    data->addRow(tr("Title:"), fieldRow(&w->dataTitle, "dataFormTitle", QStringLiteral("title"), tr("Optional title")));
    data->addRow(tr("Data source:"), fieldRow(&w->dataSource, "dataFormDataSource", QStringLiteral("dataSource"),
                                              tr("Data source name or binding")));
    data->addRow(tr("Fields:"), fieldRow(&w->dataFields, "dataFormFields", QStringLiteral("fields"), tr("value, timestamp, status")));
    data->addRow(tr("Value:"), fieldRow(&w->dataValue, "dataFormValue", QStringLiteral("value"),
                                        tr("{param.name}, {ds.source.value}, or =expression")));
    // The two spin boxes sit in a widget of their own so that fillForm can hide the whole row for
    // kinds other than "labels".
    w->gridRow = new QWidget(w->dataForm);
    w->gridRow->setObjectName(QStringLiteral("dataFormGridRow"));
    auto *grid = new QHBoxLayout(w->gridRow);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    w->dataColumns = new QSpinBox(w->gridRow);
    w->dataColumns->setObjectName(QStringLiteral("dataFormColumns"));
    w->dataColumns->setRange(1, 12);
    // Set before the signals are connected, so the starting values are not sent as edits. The same
    // 3 and 4 are the fallbacks in fillForm, so a new form and a shape without these properties
    // agree.
    w->dataColumns->setValue(3);
    w->dataRows = new QSpinBox(w->gridRow);
    w->dataRows->setObjectName(QStringLiteral("dataFormRows"));
    w->dataRows->setRange(1, 30);
    w->dataRows->setValue(4);
    grid->addWidget(w->dataColumns, 1);
    grid->addWidget(new QLabel(QStringLiteral("×"), w->gridRow));
    grid->addWidget(w->dataRows, 1);
    // Kept as a member because the label is a separate widget: hiding the row alone would leave
    // "Grid:" standing.
    w->gridLabel = new QLabel(tr("Grid:"), w->dataForm);
    data->addRow(w->gridLabel, w->gridRow);
    connect(w->dataColumns, &QSpinBox::valueChanged, this,
            [emitProperty](int value) { emitProperty(QStringLiteral("columns"), value); });
    connect(w->dataRows, &QSpinBox::valueChanged, this,
            [emitProperty](int value) { emitProperty(QStringLiteral("rows"), value); });
    data->addRow(ui::hint(tr("Use the link buttons to bind fields to report parameters, data sources, or expressions."),
                          w->dataForm));
    w->forms->addWidget(w->dataForm);
}

// Watches the font boxes to record what kind of input comes next. It never swallows an event: it
// sets flags and passes everything on, so the boxes behave as usual.
bool ReportLayoutPropertyDock::eventFilter(QObject *watched, QEvent *event)
{
    auto *font = qobject_cast<QFontComboBox *>(watched);
    if (!font)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Up, Down, Page Up and Page Down step through the list. With Alt or Ctrl they are not
        // counted as steps: Alt+Down, for instance, opens the list, and a pick made there should
        // be written at once.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool step = !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))
                          && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp
                              || key->key() == Qt::Key_PageDown);
        // Set afresh at each key press, so any other key, such as Return, clears a flag left by an
        // earlier arrow.
        font->setProperty(kSteppingFont, step);
        font->setProperty(kWheelingFont, false);
        // Keys take over from the wheel: the name is written on Return or leaving, not at the pause.
        if (QTimer *pause = fontWheelPause(font))
            pause->stop();
        break;
    }
    // Both flags are needed: stepping holds back the immediate write, and wheeling makes the
    // "activated" slot start the pause that writes later.
    case QEvent::Wheel:
        font->setProperty(kSteppingFont, true);
        font->setProperty(kWheelingFont, true);
        break;
    // A click may open the list, and leaving the box ends a run of steps. Clearing the flags makes
    // the next "activated" count as a pick.
    case QEvent::MouseButtonPress:
    case QEvent::FocusOut:
        font->setProperty(kSteppingFont, false);
        font->setProperty(kWheelingFont, false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Fills the page that fits the shape's type and brings it to the front; a type not handled here
// leaves the current page showing. The caller must have m_updating set, because the setters used
// here fire change signals that would otherwise go out as edits. m_refill is handed to the refill
// helpers, which decide whether half-typed input stays.
void ReportLayoutPropertyDock::fillForm(const ReportShape &shape)
{
    const QJsonObject &p = shape.properties;
    // A key without a binding gives an empty string, which stands for "unbound" in all the code
    // below.
    const auto bindingOf = [&shape](const QString &key) { return shape.bindings.value(key).toString(); };
    const auto fillText = [&](ReportTextForm &form) {
        // Skipped when the editor already holds the text: setPlainText moves the cursor to the
        // start and clears the undo history, which would disturb typing, as each key sends a
        // change that can lead back here.
        if (const QString text = p.value(QStringLiteral("text")).toString(); ui::wholePlainText(form.text) != ui::plainTextAsHeld(text))
            form.text->setPlainText(text);
        const QJsonValue family = p.value(QStringLiteral("fontFamily"));
        refillFont(form.font, family.isString() ? family.toString() : QStringLiteral("Sans Serif"), m_refill);
        const QJsonValue size = p.value(QStringLiteral("fontSize"));
        refillNumber(form.size, size.isDouble() ? size.toDouble() : 10, m_refill);
        // Any value other than "bold", a missing one included, shows as the first entry. The style
        // and the two alignments fall back to their first entry in the same way.
        form.weight->setCurrentIndex(p.value(QStringLiteral("fontWeight")).toString() == QLatin1String("bold") ? 1 : 0);
        form.style->setCurrentIndex(p.value(QStringLiteral("fontStyle")).toString() == QLatin1String("italic") ? 1 : 0);
        const QColor color = QColor::fromString(p.value(QStringLiteral("color")).toString());
        setSwatchColor(form.color, color.isValid() ? color : QColor(Qt::black));
        const QString h = p.value(QStringLiteral("alignH")).toString();
        setComboData(form.alignH, h == QLatin1String("center") ? 1 : h == QLatin1String("right") ? 2 : 0);
        const QString v = p.value(QStringLiteral("alignV")).toString();
        setComboData(form.alignV, v == QLatin1String("middle") ? 1 : v == QLatin1String("bottom") ? 2 : 0);
        if (form.binding)
            refillText(form.binding, shape.binding, m_refill);
        w->forms->setCurrentWidget(form.page);
    };
    const auto fillSwatch = [&](QPushButton *swatch, const QString &key, const QColor &fallback, bool transparentFill) {
        // The binding state goes first because setSwatchColor draws the border and tooltip from
        // it.
        setBoundState(swatch, bindingOf(key));
        const QString text = p.value(key).toString();
        QColor color = text == QLatin1String("transparent") && transparentFill ? QColor(Qt::transparent) : QColor::fromString(text);
        // A colour that is missing or cannot be read shows the fallback: transparent for a fill,
        // black for a stroke.
        setSwatchColor(swatch, color.isValid() ? color : fallback);
    };
    // The box keeps showing the stored number even when the property is bound; the binding appears
    // in the tooltip. A value that is not a JSON number shows the fallback.
    const auto fillPoint = [&](QDoubleSpinBox *spin, const QString &key, double fallback) {
        const QJsonValue value = p.value(key);
        refillNumber(spin, value.isDouble() ? value.toDouble() : fallback, m_refill);
        spin->setToolTip(boundTip(bindingOf(key)));
    };
    const QString &type = shape.type;
    if (type == QLatin1String("label")) {
        fillText(w->textForm);
    } else if (type == QLatin1String("textField")) {
        fillText(w->fieldForm);
    } else if (type == QLatin1String("image")) {
        const QString binding = bindingOf(QStringLiteral("src"));
        refillText(w->imageSource,
                   cutWithEllipsis(binding.isEmpty() ? p.value(QStringLiteral("src")).toString() : binding,
                                   kShownImageSourceChars - 1),
                   m_refill);
        w->imageSource->setToolTip(boundTip(binding));
        const QString fit = p.value(QStringLiteral("fit")).toString();
        // Positions follow the order in buildForms: stretch, contain, cover. A missing or unknown
        // value shows as "contain", the middle entry, not the first.
        w->imageFit->setCurrentIndex(fit == QLatin1String("stretch") ? 0 : fit == QLatin1String("cover") ? 2 : 1);
        w->forms->setCurrentWidget(w->imageForm);
    } else if (type == QLatin1String("rectangle") || type == QLatin1String("ellipse") || type == QLatin1String("star")
               || type == QLatin1String("polygon")) {
        fillSwatch(w->styleFill, QStringLiteral("fill"), Qt::transparent, true);
        fillSwatch(w->styleStroke, QStringLiteral("stroke"), Qt::black, false);
        fillPoint(w->styleStrokeWidth, QStringLiteral("strokeWidth"), 1);
        fillPoint(w->styleCornerRadius, QStringLiteral("cornerRadius"), 0);
        w->forms->setCurrentWidget(w->styleForm);
    } else if (type == QLatin1String("line")) {
        fillSwatch(w->lineStroke, QStringLiteral("stroke"), Qt::black, false);
        fillPoint(w->lineStrokeWidth, QStringLiteral("strokeWidth"), 1);
        // "bltr" is the renderer's name for the same anti-diagonal.
        const QString direction = p.value(QStringLiteral("direction")).toString();
        w->lineDirection->setCurrentIndex(direction == QLatin1String("trbl") || direction == QLatin1String("bltr") ? 1 : 0);
        w->forms->setCurrentWidget(w->lineForm);
    } else if (isDataComponentKind(type)) {
        // One line serves for both cases: a bound property shows its binding, an unbound one its
        // stored text, and the tooltip tells the two apart.
        const auto fillEdit = [&](QLineEdit *edit, const QString &key) {
            const QString binding = bindingOf(key);
            refillText(edit, binding.isEmpty() ? p.value(key).toString() : binding, m_refill);
            edit->setToolTip(boundTip(binding));
        };
        fillEdit(w->dataTitle, QStringLiteral("title"));
        fillEdit(w->dataSource, QStringLiteral("dataSource"));
        fillEdit(w->dataFields, QStringLiteral("fields"));
        fillEdit(w->dataValue, QStringLiteral("value"));
        // jsonInt rejects what is not a whole number and the spin box then limits the range: 20
        // columns show as 12, 0 as 1, and 2.5 as the fallback 3.
        w->dataColumns->setValue(jsonInt(p.value(QStringLiteral("columns")), 3));
        w->dataRows->setValue(jsonInt(p.value(QStringLiteral("rows")), 4));
        const bool labels = type == QLatin1String("labels");
        w->gridLabel->setVisible(labels);
        w->gridRow->setVisible(labels);
        // Each branch must give four texts, in the order title, data source, fields, value, as
        // they are read by position below. Kinds ending in "Chart" share one set, and whatever is
        // left gets the table texts.
        QStringList placeholders;
        if (type == QLatin1String("barcode"))
            placeholders = {tr("Optional barcode label"), tr("Optional source name"), tr("Optional field name"),
                            tr("Barcode value binding")};
        else if (labels)
            placeholders = {tr("Label sheet title"), tr("Data source name"), tr("Fields for each label"),
                            tr("Label text binding")};
        else if (type.endsWith(QLatin1String("Chart")))
            placeholders = {tr("Chart title"), tr("Data source name"), tr("x,y or category,value"), tr("Series/value binding")};
        else
            placeholders = {tr("Table title"), tr("Data source name"), tr("Columns: value,timestamp,status"),
                            tr("Cell/value binding")};
        w->dataTitle->setPlaceholderText(placeholders.at(0));
        w->dataSource->setPlaceholderText(placeholders.at(1));
        w->dataFields->setPlaceholderText(placeholders.at(2));
        w->dataValue->setPlaceholderText(placeholders.at(3));
        w->forms->setCurrentWidget(w->dataForm);
    }
}

// Records which report, shape and assets folder a dialog is opened for. Taken when the dialog
// opens and compared by stillAsked when the answer comes.
ReportLayoutPropertyDock::Asked ReportLayoutPropertyDock::askedAbout() const
{
    return {m_reportId, m_shapeId, m_assetsDir};
}

// Matching ids are not enough: selectedShape() must also still find a record, so an answer for a
// shape that has gone is dropped.
bool ReportLayoutPropertyDock::stillAsked(const Asked &asked) const
{
    // The engineer answers when they like: meanwhile another shape, report or project may be
    // shown, and the answer is for none of them.
    return m_reportId == asked.reportId && m_shapeId == asked.shapeId && m_assetsDir == asked.assetsDir && selectedShape();
}

// Returns as soon as the dialog is shown; `chosen` runs later, with the binding and the id of the
// shape it was asked for, and only if the dialog is accepted while that shape is still selected.
// Cancelling calls nothing.
void ReportLayoutPropertyDock::openBindingPicker(const QString &initial, const QString &key,
                                                 std::function<void(const QString &, const QString &)> chosen)
{
    if (!selectedShape())
        return;
    auto *picker = new BindingPickerDialog(report(), initial, key, this);
    // The dialog deletes itself on closing, so the slot holds it through a QPointer and tests that
    // before reading the binding.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<BindingPickerDialog> guard(picker);
    // askedAbout() is evaluated here, as the slot is connected, so it holds the state at opening
    // and not at the time of the answer.
    connect(picker, &QDialog::accepted, this, [this, guard, asked = askedAbout(), chosen = std::move(chosen)] {
        if (guard && stillAsked(asked))
            chosen(guard->selectedBinding(), asked.shapeId);
    });
    picker->open();
}

// Binds one property by key. The record is used only to find the starting text; the slot keeps the
// key and receives the id, because the record may have moved by the time the dialog is answered.
void ReportLayoutPropertyDock::openPropertyPicker(const QString &key)
{
    const ReportShape *record = selectedShape();
    if (!record)
        return;
    openBindingPicker(record->bindings.value(key).toString(), key, [this, key](const QString &binding, const QString &shapeId) {
        emit shapeBindingPropertyChanged(shapeId, key, binding);
    });
}

void ReportLayoutPropertyDock::openFieldPicker(const QString &key, QWidget *edit)
{
    const ReportShape *record = selectedShape();
    if (!record)
        return;
    QString initial = record->bindings.value(key).toString();
    // For an unbound property the picker starts from what stands in the field, so an expression
    // already typed there can be carried on. The argument is a plain widget, and anything but a
    // line edit leaves the start empty.
    if (initial.isEmpty())
        if (auto *line = qobject_cast<QLineEdit *>(edit))
            initial = line->text();
    openBindingPicker(initial, key, [this, key](const QString &binding, const QString &shapeId) {
        emit shapeBindingPropertyChanged(shapeId, key, binding);
    });
}

// Opens the colour dialog without blocking and sends the answer as the property's new text. The
// dialog starts from the colour stored on the swatch, which may be a fallback if the shape has
// none.
void ReportLayoutPropertyDock::chooseSwatchColor(QWidget *swatch, const QString &key, const QString &title)
{
    if (!selectedShape())
        return;
    auto *picker = new QColorDialog(swatchColor(swatch), this);
    picker->setObjectName(QStringLiteral("reportColorPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowTitle(title);
    // With the alpha channel offered, the answer may be partly transparent, and colorToText then
    // writes eight hex digits instead of six.
    picker->setOption(QColorDialog::ShowAlphaChannel);
    const QPointer<QWidget> shownSwatch(swatch);
    connect(picker, &QColorDialog::colorSelected, this, [this, shownSwatch, key, asked = askedAbout()](const QColor &chosen) {
        // The answer comes later: the swatch may be gone by then, or another shape selected, whose
        // swatch must not take this colour.
        if (!chosen.isValid() || !shownSwatch || !stillAsked(asked))
            return;
        setSwatchColor(shownSwatch, chosen);
        emit shapePropertyChanged(asked.shapeId, key, colorToText(swatchColor(shownSwatch)));
    });
    picker->open();
}

// Lets the user pick a file and hands it to takeImage. The dialog starts in the assets folder,
// where a picture can be used without copying, or in the home folder when none is set.
void ReportLayoutPropertyDock::chooseImage()
{
    if (!selectedShape())
        return;
    const QString folder = m_assetsDir;
    auto *dialog = new QFileDialog(this, tr("Select image"), folder.isEmpty() ? QDir::homePath() : folder,
                                   tr("Images (*.png *.jpg *.jpeg *.svg *.bmp *.gif)"));
    dialog->setObjectName(QStringLiteral("reportImageFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // stillAsked also compares the assets folder, so takeImage works with the same folder that was
    // set when the dialog opened.
    connect(dialog, &QFileDialog::fileSelected, this, [this, asked = askedAbout()](const QString &file) {
        if (!file.isEmpty() && stillAsked(asked))
            takeImage(file, asked.shapeId);
    });
    dialog->open();
}

// Makes the picked file available in the assets folder and sets the shape's "src" to its bare
// name, not its path. A file already there is used directly; any other is copied in the
// background, so "src" may change some time after this returns.
void ReportLayoutPropertyDock::takeImage(const QString &file, const QString &shapeId)
{
    const QString folder = m_assetsDir;
    if (folder.isEmpty()) {
        // A path of this machine would not be found by the gateway that renders the report.
        ui::openMessage(this, QMessageBox::Warning, tr("Select image"),
                        tr("This project has no assets folder, so the picture cannot be used. Open the project "
                           "from a gateway, or set the reports asset directory in Preferences, and try again."),
                        QStringLiteral("reportImageRefused"));
        return;
    }
    const QString name = QFileInfo(file).fileName();
    // Compares paths as text, without resolving links. A file picked from a subfolder is not in
    // place and gets copied. A file reached through a link to the folder also takes the copying
    // way, where samePictureBytes finds the same bytes and the name is kept.
    const bool inPlace = QFileInfo(file).absoluteFilePath() == QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
    QPointer<ReportLayoutPropertyDock> self(this);
    // Common end of both ways, run at once for a file in place and after the copy otherwise. The
    // folder is captured to be compared with the current one, and nothing is emitted unless the
    // error and project tests pass.
    const auto done = [self, shapeId, folder](const QString &name, const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            ui::openMessage(self, QMessageBox::Warning, tr("Select image"),
                            tr("The picture could not be copied into the assets folder:\n%1")
                                .arg(kestornet::shownReplyText(error)),
                            QStringLiteral("reportImageRefused"));
            return;
        }
        // Another project opened while it was copied: its report may hold a shape of that id, and
        // its assets folder has no such picture.
        if (self->m_assetsDir != folder) {
            qInfo().noquote() << QStringLiteral("[ReportLayoutPropertyDock] Picture dropped: another project opened while it was copied:")
                              << logText(name, 200);
            return;
        }
        // Another shape may have been selected during the copy. The field then belongs to that
        // shape and is left alone, while the signals below still go out for the shape the picture
        // was chosen for.
        if (self->m_shapeId == shapeId)
            self->w->imageSource->setText(name);
        emit self->imageAssetChosen(name);
        emit self->shapePropertyChanged(shapeId, QStringLiteral("src"), name);
    };
    if (inPlace) {
        done(name, QString());
        return;
    }
    // Pictures can be large and sources slow: the copy runs off the GUI thread.
    auto *watcher = new QFutureWatcher<PlacedPicture>(this);
    connect(watcher, &QFutureWatcher<PlacedPicture>::finished, this, [watcher, done] {
        // The watcher is deleted once control returns to the event loop, since it is still sending
        // its own signal here; its result can therefore be read on the next line.
        watcher->deleteLater();
        const PlacedPicture placed = watcher->result();
        done(placed.name, placed.error);
    });
    // Set after the connection, so a copy that finishes at once is not missed. The worker gets
    // copies of the strings and uses no member of the dock; if the dock is closed meanwhile, the
    // watcher goes with it but the copy runs to its end.
    watcher->setFuture(QtConcurrent::run([file, folder, name] { return placePicture(file, folder, name); }));
}

} // namespace ostrel::tessan
