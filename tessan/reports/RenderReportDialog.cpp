/*
 * Builds a form from a report's parameter definitions, turns the editors' contents into JSON, and
 * drives a render from the request to the saved file. The parameter's type string picks the editor
 * and later decides how it is read, so the functions that create, check and read an editor must
 * agree on the types. RenderReportDialog moves from rendering to choosing a file to writing it,
 * and two flags, m_rendering and m_writing, keep a second render from starting meanwhile. It stays
 * open after a failure or a cancelled save and accepts only once the file is written.
 * askReportParameters uses the same form but hands the values to a callback.
 */
#include "reports/RenderReportDialog.h"

#include "reports/ReportRenderClient.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>
#include <memory>

namespace ostrel::tessan {

namespace {

bool isFloatType(const QString &type)
{
    return type == QLatin1String("float") || type == QLatin1String("number");
}

// The editors for these types cannot be empty: a spin box, check box or date field holds some
// value at any time. Type names are compared exactly, so "Integer" is not "integer" and gets a
// text field.
bool alwaysFilled(const QString &type)
{
    return type == QLatin1String("boolean") || type == QLatin1String("integer") || isFloatType(type)
           || type == QLatin1String("date") || type == QLatin1String("dateTime");
}

// A parameter is required when it has no default; one of only spaces counts as none.
bool isRequired(const ReportParameter &parameter)
{
    return parameter.defaultValue.trimmed().isEmpty();
}

// The parameter form of a render dialog: one row per definition; `changed` runs when a text field changes.
QList<QWidget *> addParameterForm(QFormLayout *form, QWidget *parent, const QList<ReportParameter> &parameters,
                                  const std::function<void()> &changed)
{
    // One editor per parameter, in the same order: the functions below pair the two lists by
    // index.
    QList<QWidget *> editors;
    for (const ReportParameter &parameter : parameters) {
        QWidget *editor = createParameterEditor(parameter, parent);
        form->addRow(parameterLabelText(parameter), editor);
        // Only text fields can turn from filled to empty, so only they need to report changes. The
        // default text is already in the field, so connecting does not trigger the callback.
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            QObject::connect(line, &QLineEdit::textChanged, parent, changed);
        editors << editor;
    }
    return editors;
}

// The parameters' form, in a body that scrolls when the screen is short; Render and Cancel stay
// below it, in view.
QList<QWidget *> addScrollingParameterForm(QVBoxLayout *layout, QDialog *dialog, const QList<ReportParameter> &parameters,
                                           const std::function<void()> &changed)
{
    auto *form = new QFormLayout;
    QScrollArea *scroll = ui::scrollingBody(form, dialog);
    scroll->setObjectName(QStringLiteral("reportParametersScroll"));
    layout->addWidget(scroll, 1);
    return addParameterForm(form, dialog, parameters, changed);
}

// The whole form where the screen has room for it, beside the scroll bar it brings where not.
void fitParameterDialog(QDialog *dialog)
{
    // Call this once the dialog's layout is complete, since it starts from the size hint.
    QSize whole = dialog->sizeHint();
    if (auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("reportParametersScroll"))) {
        // A scroll area's own hint may be smaller than its content. If the form wants 700 and the
        // area asks for 400, the dialog grows by the missing 300.
        whole.rheight() += std::max(0, scroll->widget()->sizeHint().height() - scroll->sizeHint().height());
        whole.rwidth() += dialog->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    }
    ui::fitToScreen(dialog, whole);
}

// Values are keyed by parameter name, so of two parameters with the same name the later one wins.
QJsonObject parameterValues(const QList<ReportParameter> &parameters, const QList<QWidget *> &editors)
{
    QJsonObject values;
    for (qsizetype i = 0; i < parameters.size() && i < editors.size(); ++i)
        values.insert(parameters.at(i).name, parameterEditorValue(parameters.at(i), editors.at(i)));
    return values;
}

bool allRequiredFilled(const QList<ReportParameter> &parameters, const QList<QWidget *> &editors)
{
    for (qsizetype i = 0; i < parameters.size() && i < editors.size(); ++i)
        if (isRequired(parameters.at(i)) && !parameterEditorFilled(parameters.at(i), editors.at(i)))
            return false;
    return true;
}

// Returns an empty string on success, else the reason. Runs on a worker thread, so it must not
// touch widgets.
QString writeRendered(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // QSaveFile writes to a temporary file and replaces the target on commit. After a short write
    // the commit is skipped, and a file already at that path keeps its old content.
    if (out.write(bytes) != bytes.size() || !out.commit())
        return out.errorString();
    return {};
}

} // namespace

// Picks the editor by type and fills it with the default. A default that does not parse falls back
// to a neutral value instead of failing. The parent owns the editor.
QWidget *createParameterEditor(const ReportParameter &parameter, QWidget *parent)
{
    const QString &type = parameter.type;
    const QString value = parameter.defaultValue;
    if (type == QLatin1String("integer")) {
        auto *spin = new QSpinBox(parent);
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        bool ok = false;
        const int n = value.toInt(&ok, 10);
        // "12" gives 12, while an empty default or "1.5" does not parse as an integer and gives 0.
        spin->setValue(ok ? n : 0);
        return spin;
    }
    if (isFloatType(type)) {
        auto *spin = new QDoubleSpinBox(parent);
        // The spin box clamps to this range, so a default of 5e12 becomes 1e12; it also rounds to
        // the six decimals set below.
        spin->setRange(-1e12, 1e12);
        spin->setDecimals(6);
        bool ok = false;
        const double n = value.toDouble(&ok);
        spin->setValue(ok ? n : 0);
        return spin;
    }
    if (type == QLatin1String("boolean")) {
        auto *box = new QCheckBox(parent);
        const QString v = value.trimmed().toLower();
        // Case and outer spaces do not matter: " Yes " checks the box. Anything else, such as
        // "on", leaves it unchecked.
        box->setChecked(v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes"));
        return box;
    }
    if (type == QLatin1String("date")) {
        auto *edit = new QDateEdit(parent);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        const QDate date = QDate::fromString(value.trimmed(), Qt::ISODate);
        // An empty or impossible date falls back to today, as the field cannot be blank.
        edit->setDate(date.isValid() ? date : QDate::currentDate());
        return edit;
    }
    if (type == QLatin1String("dateTime")) {
        auto *edit = new QDateTimeEdit(parent);
        edit->setCalendarPopup(true);
        edit->setTimeZone(QTimeZone::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        const QDateTime when = QDateTime::fromString(value.trimmed(), Qt::ISODate);
        // The field works in UTC, so the default is converted: 12:00:00+02:00 is shown as
        // 10:00:00Z. A default without an offset is read as local time first.
        edit->setDateTime(when.isValid() ? when.toUTC() : QDateTime::currentDateTimeUtc());
        return edit;
    }
    // Strings and unknown types are edited as plain text, with the default taken over unchanged.
    return new QLineEdit(value, parent);
}

// The star follows the missing default alone, so a number without a default is starred too,
// although its editor counts as filled.
QString parameterLabelText(const ReportParameter &parameter)
{
    const QString name = parameter.name.isEmpty() ? QObject::tr("(unnamed)") : parameter.name;
    return (isRequired(parameter) ? QStringLiteral("* ") : QString()) + name + QLatin1Char(':');
}

// Decides whether a required parameter holds Render back. Text made only of spaces counts as
// empty.
bool parameterEditorFilled(const ReportParameter &parameter, const QWidget *editor)
{
    if (alwaysFilled(parameter.type))
        return true;
    if (const auto *line = qobject_cast<const QLineEdit *>(editor))
        return !line->text().trimmed().isEmpty();
    return true;
}

// Reads the editor that createParameterEditor made for the same type. An editor of another kind
// gives 0, false or an empty string, since the cast yields null.
QJsonValue parameterEditorValue(const ReportParameter &parameter, const QWidget *editor)
{
    const QString &type = parameter.type;
    if (type == QLatin1String("integer")) {
        const auto *spin = qobject_cast<const QSpinBox *>(editor);
        return spin ? spin->value() : 0;
    }
    if (isFloatType(type)) {
        const auto *spin = qobject_cast<const QDoubleSpinBox *>(editor);
        return spin ? spin->value() : 0.0;
    }
    if (type == QLatin1String("boolean")) {
        const auto *box = qobject_cast<const QCheckBox *>(editor);
        return box ? box->isChecked() : false;
    }
    if (type == QLatin1String("date")) {
        const auto *edit = qobject_cast<const QDateEdit *>(editor);
        return edit ? edit->date().toString(Qt::ISODate) : QString();
    }
    if (type == QLatin1String("dateTime")) {
        const auto *edit = qobject_cast<const QDateTimeEdit *>(editor);
        // Sent in UTC with a literal Z, the same form the field displays.
        return edit ? edit->dateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")) : QString();
    }
    const auto *line = qobject_cast<const QLineEdit *>(editor);
    // Sent as typed: outer spaces are ignored when checking for emptiness but stay in the value.
    return line ? line->text() : QString();
}

// Expects the format in lower case. Unknown formats count as PDF, here and in reportFileFilter, so
// that the suggested name and the filter agree.
QString reportFileExtension(const QString &format)
{
    if (format == QLatin1String("csv"))
        return QStringLiteral("csv");
    if (format == QLatin1String("html"))
        return QStringLiteral("html");
    if (format == QLatin1String("excel"))
        return QStringLiteral("xlsx");
    return QStringLiteral("pdf");
}

QString reportFileFilter(const QString &format)
{
    if (format == QLatin1String("csv"))
        return QObject::tr("CSV files (*.csv)");
    if (format == QLatin1String("html"))
        return QObject::tr("HTML files (*.html *.htm)");
    if (format == QLatin1String("excel"))
        return QObject::tr("Excel workbook (*.xlsx)");
    return QObject::tr("PDF files (*.pdf)");
}

namespace {

// One plain part of a file name: a "/" or any other path character in a report's name (or a
// gateway's run id) would point the proposal into another folder.
QString fileNamePart(const QString &text, const QString &empty)
{
    QString part;
    part.reserve(text.size());
    // Dots are replaced as well, so neither ".." nor a second extension survives: "Sales/Q1.a"
    // becomes "Sales_Q1_a". Letters of any script are kept.
    for (const QChar c : text)
        part += c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QChar(QLatin1Char('_'));
    return part.isEmpty() ? empty : part;
}

} // namespace

// The UTC time, to the second, keeps the names of successive renders apart. "Sales/Q1" as excel
// gives "Sales_Q1_", the time, then ".xlsx".
QString defaultReportFileName(const QString &reportName, const QString &format)
{
    return QStringLiteral("%1_%2.%3")
        .arg(fileNamePart(reportName, QStringLiteral("report")),
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")), reportFileExtension(format));
}

// Without an extension: report "Sales Q1" and run "42" give "Sales_Q1_42".
QString runDownloadFileName(const QString &reportName, const QString &runId)
{
    return QStringLiteral("%1_%2").arg(fileNamePart(reportName, QStringLiteral("report")),
                                       fileNamePart(runId, QStringLiteral("run")));
}

// Without parameters the callback runs before this function returns; otherwise it runs later, or
// not at all if the prompt is cancelled. Callers must cope with both orders.
void askReportParameters(QWidget *parent, const QList<ReportParameter> &parameters,
                         std::function<void(const QJsonObject &)> chosen)
{
    if (parameters.isEmpty()) {
        chosen(QJsonObject());
        return;
    }
    // Asked without waiting: `chosen` runs on Render, never once `parent` has gone.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("reportParametersPrompt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QObject::tr("Report parameters"));
    auto *layout = new QVBoxLayout(dialog);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QObject::tr("Render"));
    // Shared because the lambda below is made before the list is filled; both lambdas must see the
    // same list later on.
    const auto editors = std::make_shared<QList<QWidget *>>();
    const auto refresh = [parameters, editors, ok] { ok->setEnabled(allRequiredFilled(parameters, *editors)); };
    *editors = addScrollingParameterForm(layout, dialog, parameters, refresh);
    layout->addWidget(buttons);
    fitParameterDialog(dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    refresh();
    // The dialog is the context, so the connection ends with it. When accepted is emitted the
    // dialog is not yet deleted, and the editors can still be read.
    QObject::connect(dialog, &QDialog::accepted, dialog, [parameters, editors, chosen = std::move(chosen)] {
        chosen(parameterValues(parameters, *editors));
    });
    dialog->open();
}

RenderReportDialog::RenderReportDialog(const QString &projectName, const QString &reportName,
                                       const QList<ReportParameter> &parameters, ReportRenderClient *client,
                                       const QString &format, QWidget *parent)
    : QDialog(parent)
    , m_project(projectName)
    , m_report(reportName)
    , m_format(format.trimmed().toLower())
    , m_parameters(parameters)
    , m_client(client)
{
    // " Excel " has become "excel" by now; a blank format means PDF.
    if (m_format.isEmpty())
        m_format = QStringLiteral("pdf");
    setObjectName(QStringLiteral("renderReportDialog"));
    setWindowTitle(tr("Render report: %1").arg(reportName));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    if (parameters.isEmpty()) {
        layout->addWidget(new QLabel(tr("This report has no parameters."), this));
    } else {
        // The callback uses m_render, which is created further down. That works because no text
        // changes before the constructor ends.
        m_editors = addScrollingParameterForm(layout, this, parameters, [this] { updateRenderButton(); });
    }
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_render = m_buttons->button(QDialogButtonBox::Ok);
    m_render->setText(tr("Render"));
    m_render->setObjectName(QStringLiteral("renderReportButton"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &RenderReportDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    fitParameterDialog(this);
    if (m_client) {
        // Queued: the Save box and the failure box run a loop of their own, not inside the reply's handler.
        connect(m_client, &ReportRenderClient::renderFinished, this, &RenderReportDialog::onRenderFinished,
                Qt::QueuedConnection);
        connect(m_client, &ReportRenderClient::renderFailed, this, &RenderReportDialog::onRenderFailed,
                Qt::QueuedConnection);
    }
    updateRenderButton();
}

RenderReportDialog::~RenderReportDialog()
{
    // The client outlives the dialog: the render's late answer would reach the next dialog.
    if (m_rendering && m_client)
        m_client->cancelRender(m_renderNumber);
}

bool RenderReportDialog::requiredParametersFilled() const
{
    return allRequiredFilled(m_parameters, m_editors);
}

// The one place that sets Render's state; call it after any change to the flags or to a text
// field.
void RenderReportDialog::updateRenderButton()
{
    m_render->setEnabled(!m_rendering && !m_writing && requiredParametersFilled());
}

void RenderReportDialog::accept()
{
    // Checked here as well as on the button, since accept() can also be called without it. This
    // override starts a render and does not close the dialog.
    if (m_rendering || m_writing)
        return;
    // Told without waiting: Render stays where it is.
    if (!m_client) {
        ui::showNotice(m_failureBox, this, QMessageBox::Critical, tr("Render report"), tr("No Kestor connection configured."),
                       QStringLiteral("renderReportFailure"));
        return;
    }
    if (!requiredParametersFilled()) {
        ui::showNotice(m_failureBox, this, QMessageBox::Warning, tr("Render report"),
                       tr("Please fill in all required parameters."), QStringLiteral("renderReportFailure"));
        return;
    }
    const QJsonObject values = parameterValues(m_parameters, m_editors);
    // A range of 0 to 0 shows a moving bar without a percentage, as the duration is not known.
    m_busy = new QProgressDialog(tr("Rendering report on Kestor…"), tr("Cancel"), 0, 0, this);
    m_busy->setObjectName(QStringLiteral("renderReportBusy"));
    m_busy->setWindowTitle(tr("Render report"));
    m_busy->setMinimumDuration(0);
    m_busy->setWindowModality(Qt::NonModal);
    connect(m_busy, &QProgressDialog::canceled, this, &RenderReportDialog::stopWaiting);
    connect(m_busy, &QDialog::rejected, this, &RenderReportDialog::stopWaiting);
    m_busy->show();
    // One request at a time: a second press would only bring a second answer.
    m_rendering = true;
    updateRenderButton();
    // The answers arrive through queued connections, so even one emitted inside render() is
    // handled after the number is stored.
    m_renderNumber = m_client->render(m_project, m_report, values, m_format);
}

void RenderReportDialog::stopWaiting()
{
    // One cancellation can arrive by both signals of the progress dialog; the second finds the
    // flag cleared and stops here.
    if (!m_rendering)
        return;
    m_rendering = false;
    if (m_client)
        m_client->cancelRender(m_renderNumber);
    closeBusy();
    updateRenderButton();
}

// Clear m_rendering before calling this: closing a QProgressDialog emits canceled, and
// stopWaiting() would otherwise cancel the render and come back in here.
void RenderReportDialog::closeBusy()
{
    if (m_busy) {
        m_busy->close();
        m_busy->deleteLater();
        m_busy = nullptr;
    }
}

// An answer may already be queued when the user cancels. The flag drops it, and if a new render
// has started since, the number does.
void RenderReportDialog::onRenderFinished(quint64 render, const QByteArray &reportBytes)
{
    // The client is shared: another dialog's answer is not this one's.
    if (!m_rendering || render != m_renderNumber)
        return;
    m_rendering = false;
    closeBusy();
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(defaultReportFileName(m_report, m_format));
    // Asked without waiting, from the render's answer; Render stays off until the file is chosen
    // or the box is closed.
    m_writing = true;
    updateRenderButton();
    auto *dialog = new QFileDialog(this, tr("Save report"), suggested, reportFileFilter(m_format));
    dialog->setObjectName(QStringLiteral("renderReportSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda holds the report's bytes until the box is closed. They are kept nowhere else, so
    // after a cancelled save the report has to be rendered again.
    connect(dialog, &QFileDialog::finished, this, [this, dialog, reportBytes](int result) {
        const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        if (chosen.isEmpty() || chosen.first().isEmpty()) {
            m_writing = false;
            updateRenderButton();
            return;
        }
        writeReport(chosen.first(), reportBytes);
    });
    dialog->open();
}

// Called with m_writing set; the flag is cleared when the worker is done, whether the write
// succeeded or not.
void RenderReportDialog::writeReport(const QString &file, const QByteArray &reportBytes)
{
    // A rendered report can be large: it is written off the GUI thread.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_writing = false;
        const QString error = watcher->result();
        if (!error.isEmpty()) {
            ui::showNotice(m_failureBox, this, QMessageBox::Critical, tr("Render report"),
                           tr("Failed to open output file:\n%1").arg(error), QStringLiteral("renderReportFailure"));
            updateRenderButton();
            return;
        }
        // The base class's accept() closes the dialog; this class's own would start another
        // render.
        QDialog::accept();
    });
    // The worker gets copies of the path and the bytes and nothing of the dialog, so the write can
    // finish even if the dialog is destroyed first. The watcher goes with the dialog, and then no
    // result is reported.
    watcher->setFuture(QtConcurrent::run([file, reportBytes] { return writeRendered(file, reportBytes); }));
}

// Status 0 means no HTTP answer and is shown as "?". The dialog stays open with the values
// entered, and Render comes back for another try.
void RenderReportDialog::onRenderFailed(quint64 render, int httpStatus, const QString &message)
{
    if (!m_rendering || render != m_renderNumber)
        return;
    m_rendering = false;
    closeBusy();
    // Shown, never waited on: this is the render's answer.
    ui::showNotice(m_failureBox, this, QMessageBox::Warning,
                   tr("Render failed (HTTP %1)").arg(httpStatus == 0 ? QStringLiteral("?") : QString::number(httpStatus)),
                   message.isEmpty() ? tr("Unknown error") : message, QStringLiteral("renderReportFailure"));
    updateRenderButton();
}

} // namespace ostrel::tessan
