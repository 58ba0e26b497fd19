/*
 * Shows the settings of one pipeline node as a form and reports each change as a whole node.
 * setNode takes a copy of the node, fills the page for its kind and brings it to the front; an
 * edit then runs through writeProps, which changes the copy and emits nodePropsChanged. The
 * m_updating flag tells the two directions apart: while it is set, signals caused by filling
 * fields are ignored. Pipelines and notification profiles to choose from arrive separately and may
 * come before or after the node, so the fields that use them are rebuilt without writing anything.
 * The duration field has its own path, because text can be typed there that the field cannot take.
 */
#include "pipelines/PipelineNodePropertyWidget.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel::tessan {

namespace {

// The values are indexes into m_pages, so they must follow the order in which the constructor adds
// the pages.
enum Page { NoProps = 0, DelayPage, NotificationPage, SwitchPage, ExpressionPage, SetPropertyPage, JumpPage, ScriptPage,
            WebhookPage, LogPage };

// Lets half-typed and out-of-range numbers be typed; what it cannot take is
// reported when editing ends.
class StrictSpinBox : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    // lineEdit() is protected in the base; buildDelayPage needs the inner editor to hear typing as
    // it happens.
    QLineEdit *editor() const { return lineEdit(); }

    // An Invalid answer makes Qt refuse the keystroke, while Intermediate lets the text stand
    // without taking it as a value. Text the base refuses is therefore let through when it still
    // has the shape of a number with an optional "s": "90000 s" can be typed although the maximum
    // is 86400, but "1.2.3" or letters cannot.
    QValidator::State validate(QString &text, int &pos) const override
    {
        const QValidator::State base = QDoubleSpinBox::validate(text, pos);
        if (base != QValidator::Invalid)
            return base;
        static const QRegularExpression shape(
            QStringLiteral("^\\s*[+-]?\\d*[.,]?\\d*(?:[eE][+-]?\\d*)?\\s*(?:s)?$"));
        return shape.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
    }
};

QFont codeFont()
{
    QFont font(QStringLiteral("Geist Mono"));
    // If the named family is not installed, the hint makes Qt look for another fixed-width font.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(typeScale(TextStyle::Xs).pixelSize);
    return font;
}

QFormLayout *formPage(QWidget *page)
{
    auto *form = new QFormLayout(page);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The scroll area around the pages has its horizontal bar switched off, so a field too wide
    // for its row has to move below its label to stay in view.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

void addHintRow(QFormLayout *form, QWidget *page, const QString &text)
{
    QLabel *hint = ui::hint(text, page);
    hint->setTextFormat(Qt::AutoText); // fixed texts, some with their own emphasis
    hint->setContentsMargins(0, 4, 0, 0);
    hint->setWordWrap(true);
    form->addRow(hint);
}

// Makes a message line that starts hidden and without text; the caller sets the text before
// showing it. The state given here stays, so a line is either an error or a warning for good.
QLabel *fullWidthNote(QFormLayout *form, QWidget *page, const char *state, const QString &objectName)
{
    auto *label = new QLabel(page);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    ui::setRole(label, "hint");
    ui::setState(label, state);
    label->hide();
    form->addRow(label);
    return label;
}

QLineEdit *lineField(QWidget *page, const QString &objectName, const QString &placeholder)
{
    auto *edit = new QLineEdit(page);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    // Every edit on a page writes all its fields: one cut at Qt's limit would go back cut.
    ui::takeTextsWhole(edit);
    return edit;
}

QTextEdit *codeField(QWidget *page, const QString &objectName, int height, const QString &placeholder)
{
    auto *edit = new QTextEdit(page);
    edit->setObjectName(objectName);
    // Pasted formatting is dropped on entry, which fits the way these fields are stored, through
    // toPlainText.
    edit->setAcceptRichText(false);
    edit->setFixedHeight(height);
    edit->setFont(codeFont());
    edit->setPlaceholderText(placeholder);
    return edit;
}

// The fallback stands in for a missing key or a value that is not a string. A stored empty string
// counts as present and comes back empty.
QString propString(const QJsonObject &props, const char *key, const QString &fallback = QString())
{
    const QJsonValue v = props.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// A text that is not in the list selects the first entry, so the lists are filled with their
// default first: POST for the method, info for the log level.
void selectByText(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

PipelineNodePropertyWidget::PipelineNodePropertyWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pipelineNodeProperties"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *header = ui::sectionHeader(tr("Node properties"), this);
    header->setContentsMargins(12, 8, 12, 4);
    layout->addWidget(header);
    layout->addWidget(ui::hairline(this));

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pipelineNodePages"));
    auto *none = new QWidget(m_pages);
    auto *noneLayout = new QVBoxLayout(none);
    QLabel *nothing = ui::hint(tr("No editable properties"), none);
    nothing->setAlignment(Qt::AlignCenter);
    noneLayout->addWidget(nothing, 0, Qt::AlignCenter);
    m_pages->addWidget(none);
    // The pages are built as children of m_pages, which must exist by now, and are added in the
    // order of the Page enum. A page put in the middle without its enum value would make setNode
    // open the wrong form.
    m_pages->addWidget(buildDelayPage());
    m_pages->addWidget(buildNotificationPage());
    // The builder sets the member through its reference parameter before it returns, which is why
    // the next statement can already name the field.
    m_pages->addWidget(buildExpressionPage(
        m_switchExpression, QStringLiteral("{alarm.priority} >= 3"),
        tr("Routes to <b>true</b> or <b>false</b> output based on\nthe boolean result. Use {alarm.field} placeholders "
           "and\n{[Provider]Tag/Path} tag references.")));
    m_switchExpression->setObjectName(QStringLiteral("pipelineSwitchExpression"));
    m_pages->addWidget(buildExpressionPage(
        m_expression, QStringLiteral("{alarm.priority} > 0"),
        tr("Evaluates to true or false. Routes to <b>true</b> output\nwhen the result is non-zero / non-empty.")));
    m_expression->setObjectName(QStringLiteral("pipelineExpression"));
    m_pages->addWidget(buildSetPropertyPage());
    m_pages->addWidget(buildJumpPage());
    m_pages->addWidget(buildScriptPage());
    m_pages->addWidget(buildWebhookPage());
    m_pages->addWidget(buildLogPage());
    // The longest page scrolls rather than making the dock (and the window) taller.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pipelineNodePagesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_pages);
    layout->addWidget(scroll, 1);
    connect(m_pages, &QStackedWidget::currentChanged, this, [this](int shown) {
        // Only the page shown counts for the height to scroll.
        for (int i = 0; i < m_pages->count(); ++i)
            m_pages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                              i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        m_pages->adjustSize();
    });

    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("pipelineNodeProblems"));
    // The messages are shown literally, so a "<" inside one is not read as markup.
    m_problems->setTextFormat(Qt::PlainText);
    m_problems->setWordWrap(true);
    m_problems->setContentsMargins(12, 0, 12, 8);
    ui::setRole(m_problems, "hint");
    ui::setState(m_problems, "error");
    m_problems->hide();
    layout->addWidget(m_problems);
    m_pages->setCurrentIndex(NoProps);
    // The stack made its first page current while the pages were being added, before the handler
    // above was connected, and setting index 0 again emits nothing. The starting policies are
    // therefore set by hand.
    for (int i = 1; i < m_pages->count(); ++i)
        m_pages->widget(i)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
}

int PipelineNodePropertyWidget::currentPage() const
{
    return m_pages->currentIndex();
}

// Follows the tab order from the page and gives focus to the first field that can take it,
// stopping as soon as the chain leaves the page. It returns false when there is none, as on the
// page without properties, which holds just a label.
bool PipelineNodePropertyWidget::focusFirstField()
{
    QWidget *page = m_pages->currentWidget();
    if (!page)
        return false;
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w))
            break;
        // Visibility is asked relative to the window, so this also works before the window is
        // shown. It skips the hidden one of the two profile fields, which sit in a stack of their
        // own.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window())) {
            w->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

// Keyboard tracking is off for the duration, so typed text is not yet a value and could be missed
// when the graph is read. An acceptable text is interpreted, which fires valueChanged and writes
// the props. Any other text is first put back to the last value and then reported, in that order,
// since the message names the value that was kept. Without typed text on a Delay's page nothing
// happens.
void PipelineNodePropertyWidget::commitTypedEdits(bool stillTyping)
{
    // Taken while the engineer is still typing, even a valid start ("2" of "2.5") would be
    // reformatted under the cursor and the rest typed into the wrong place.
    if (stillTyping || m_pages->currentIndex() != DelayPage || m_node.id.isEmpty() || m_pendingDurationText.isEmpty())
        return;
    if (m_duration->hasAcceptableInput()) {
        m_duration->interpretText();
        return;
    }
    m_duration->interpretText();
    checkDuration();
}

QWidget *PipelineNodePropertyWidget::buildDelayPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    auto *box = new StrictSpinBox(page);
    box->setObjectName(QStringLiteral("pipelineDelayDuration"));
    // valueChanged now waits for Enter, loss of focus or a step; with tracking on, typing "12"
    // would store 1 s on the way.
    box->setKeyboardTracking(false);
    box->setRange(0.1, 86400);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" s"));
    box->setSingleStep(0.5);
    box->setValue(5);
    m_duration = box;
    form->addRow(tr("Duration:"), box);
    m_durationError = fullWidthNote(form, page, "error", QStringLiteral("pipelineDelayError"));
    addHintRow(form, page, tr("Wire the <b>duration</b> input port to override at runtime."));
    // textEdited fires for typing but not for setValue, so a text held here came from the keyboard
    // and has not been checked yet.
    connect(box->editor(), &QLineEdit::textEdited, this, [this](const QString &text) { m_pendingDurationText = text; });
    // Turns a new value into whole milliseconds: 12.5 s is stored as delayMs 12500. Rounding comes
    // before the cast, because a product that lands just below a whole number would lose a
    // millisecond. The duration key is removed so that delayMs alone states the delay.
    connect(box, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        if (m_updating)
            return;
        m_durationError->hide();
        QJsonObject props = m_node.props;
        props.insert(QStringLiteral("delayMs"), qint64(std::round(seconds * 1000)));
        props.remove(QStringLiteral("duration"));
        // Editing that ends on the value already stored (a refused text put back) changes nothing.
        if (props == m_node.props)
            return;
        writeProps([&props](QJsonObject &current) { current = props; });
    });
    // The box interprets its text before it emits editingFinished, so a refused text has already
    // been replaced when checkDuration runs.
    connect(box, &QDoubleSpinBox::editingFinished, this, &PipelineNodePropertyWidget::checkDuration);
    return page;
}

// Must run with m_updating set, as setNode does, because setValue clamps to the range of 0.1 to
// 86400 and the clamped value must not be written back. A stored 0 shows as 0.1 and a stored 90000
// s as 86400, each with a note giving the real state.
void PipelineNodePropertyWidget::showStoredDelay(double seconds)
{
    m_duration->setValue(seconds);
    // The field cannot hold every delay Kestor runs: say what runs rather than show the clamped value.
    if (seconds <= 0) {
        m_durationError->setText(tr("No usable duration is stored, so Kestor passes this node at once. Set one here."));
        m_durationError->show();
    } else if (seconds > m_duration->maximum()) {
        m_durationError->setText(tr("Kestor waits %1 s here, longer than this field can show; a value set here replaces it.")
                                     .arg(QString::number(seconds, 'f', 1)));
        m_durationError->show();
    } else {
        m_durationError->hide();
    }
}

// Judges the text last typed, not the box's value, which is back in range by now. The text is
// cleared first, so it is reported once and leaving the field without typing does nothing. With 5
// stored and "90000 s" typed, the suffix goes, 90000 exceeds 86400 and the message says 5.0 s was
// kept. A text in range hides an earlier error.
void PipelineNodePropertyWidget::checkDuration()
{
    QString text = m_pendingDurationText.trimmed();
    m_pendingDurationText.clear();
    if (text.isEmpty())
        return;
    text.remove(QStringLiteral(" s"));
    bool ok = false;
    // Parsed in the box's own locale, so a decimal comma is understood here whenever the box
    // understands it.
    const double value = m_duration->locale().toDouble(text, &ok);
    if (ok && value >= m_duration->minimum() && value <= m_duration->maximum()) {
        m_durationError->hide();
        return;
    }
    m_durationError->setText(tr("Duration must be a number from %1 to %2 s; kept %3 s.")
                                 .arg(QString::number(m_duration->minimum(), 'f', 1),
                                      QString::number(m_duration->maximum(), 'f', 0),
                                      QString::number(m_duration->value(), 'f', 1)));
    m_durationError->show();
}

// The profile has two fields in a small stack: a list when the profiles are known and a free text
// line when they are not. refreshProfileField picks which one shows; the text line is the start
// state, as no profiles have arrived yet.
QWidget *PipelineNodePropertyWidget::buildNotificationPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_profileStack = new QStackedWidget(page);
    m_profileStack->setObjectName(QStringLiteral("pipelineProfileStack"));
    m_profileCombo = new QComboBox(m_profileStack);
    m_profileCombo->setObjectName(QStringLiteral("pipelineProfileChoice"));
    m_profileCombo->setPlaceholderText(tr("Choose a profile…"));
    m_profileEdit = lineField(m_profileStack, QStringLiteral("pipelineProfileText"), QStringLiteral("On-Call Engineers"));
    m_profileStack->addWidget(m_profileCombo);
    m_profileStack->addWidget(m_profileEdit);
    m_profileStack->setCurrentWidget(m_profileEdit);
    // The stack takes the height of its shown field only.
    m_profileStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    form->addRow(tr("Profile:"), m_profileStack);
    m_profileWarning = fullWidthNote(form, page, "warning", QStringLiteral("pipelineProfileWarning"));
    m_notificationMessage = lineField(page, QStringLiteral("pipelineNotificationMessage"),
                                      QStringLiteral("Alarm {alarm.name} — {alarm.message}"));
    form->addRow(tr("Message:"), m_notificationMessage);
    addHintRow(form, page,
               tr("A profile is an escalation policy. Create one in the Twilio workspace,\non the Escalation Policies "
                  "tab.\nLeave Message blank to send the alarm's own text. {alarm.name},\n{alarm.message} and the "
                  "other alarm fields are filled in."));
    const auto write = [this] {
        writeProps([this](QJsonObject &props) {
            // The field on show is the one the user could edit; the hidden one may hold an
            // outdated value. With nothing chosen in the list, the data is invalid and an empty
            // string is stored.
            const QString profile = m_profileStack->currentWidget() == m_profileEdit
                                        ? m_profileEdit->text()
                                        : m_profileCombo->currentData().toString();
            // Kestor reads "policy" and "policyId" before "profile": the choice made here must win.
            props.insert(QStringLiteral("profile"), profile);
            props.remove(QStringLiteral("policy"));
            props.remove(QStringLiteral("policyId"));
            props.insert(QStringLiteral("message"), m_notificationMessage->text());
        });
    };
    connect(m_profileEdit, &QLineEdit::textEdited, this, write);
    connect(m_notificationMessage, &QLineEdit::textEdited, this, write);
    // A combo box also signals when it is filled by code, unlike textEdited, so code that refills
    // this list has to set m_updating first.
    connect(m_profileCombo, &QComboBox::currentIndexChanged, this, write);
    return page;
}

// Serves both the Switch and the Expression page. Each call makes its own line edit and hands it
// back through the field reference, without an object name, which the caller sets. Both pages
// write the same key, expression, into whichever node is loaded.
QWidget *PipelineNodePropertyWidget::buildExpressionPage(QLineEdit *&field, const QString &placeholder,
                                                         const QString &hintText)
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    QLineEdit *edit = lineField(page, QString(), placeholder);
    field = edit;
    form->addRow(tr("Expression:"), edit);
    addHintRow(form, page, hintText);
    connect(edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        writeProps([&text](QJsonObject &props) { props.insert(QStringLiteral("expression"), text); });
    });
    return page;
}

QWidget *PipelineNodePropertyWidget::buildSetPropertyPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_target = lineField(page, QStringLiteral("pipelineSetTarget"), QStringLiteral("[DEFAULT]Tags/MyTag"));
    m_value = lineField(page, QStringLiteral("pipelineSetValue"), QStringLiteral("{alarm.priority}"));
    form->addRow(tr("Target:"), m_target);
    form->addRow(tr("Value:"), m_value);
    addHintRow(form, page, tr("Target is a fully-qualified tag path.\nValue supports {alarm.field} placeholders."));
    // An edit in either field writes both. The target key is removed so that tag alone names the
    // destination after an edit.
    const auto write = [this] {
        writeProps([this](QJsonObject &props) {
            props.insert(QStringLiteral("tag"), m_target->text());
            props.remove(QStringLiteral("target"));
            props.insert(QStringLiteral("value"), m_value->text());
        });
    };
    connect(m_target, &QLineEdit::textEdited, this, write);
    connect(m_value, &QLineEdit::textEdited, this, write);
    return page;
}

QWidget *PipelineNodePropertyWidget::buildJumpPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_jumpTarget = new QComboBox(page);
    m_jumpTarget->setObjectName(QStringLiteral("pipelineJumpTarget"));
    m_jumpTarget->setPlaceholderText(tr("Select target pipeline…"));
    form->addRow(tr("Pipeline:"), m_jumpTarget);
    addHintRow(form, page, tr("Execution transfers to the selected pipeline and does not return."));
    // The list shows names but the node stores the id held as item data, so renaming the target
    // pipeline does not break the jump.
    connect(m_jumpTarget, &QComboBox::currentIndexChanged, this, [this] {
        writeProps([this](QJsonObject &props) {
            props.insert(QStringLiteral("pipeline"), m_jumpTarget->currentData().toString());
        });
    });
    return page;
}

QWidget *PipelineNodePropertyWidget::buildScriptPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_script = codeField(page, QStringLiteral("pipelineScript"), 110,
                         QStringLiteral("# alarm is a dict: alarm['tag'], alarm['message'], alarm['priority']\n"
                                        "ostrel.log_info(alarm['tag'])"));
    form->addRow(tr("Script:"), m_script);
    addHintRow(form, page, tr("Python 3. Variables: <b>alarm</b>, <b>logger</b>.\nRaise an exception to halt the pipeline."));
    // textChanged also fires when setNode loads the script; m_updating is what keeps that from
    // being reported as an edit.
    connect(m_script, &QTextEdit::textChanged, this, [this] {
        writeProps([this](QJsonObject &props) { props.insert(QStringLiteral("script"), m_script->toPlainText()); });
    });
    return page;
}

QWidget *PipelineNodePropertyWidget::buildWebhookPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_webhookMethod = new QComboBox(page);
    m_webhookMethod->setObjectName(QStringLiteral("webhookMethod"));
    m_webhookMethod->addItems({QStringLiteral("POST"), QStringLiteral("GET"), QStringLiteral("PUT"),
                               QStringLiteral("PATCH"), QStringLiteral("DELETE")});
    m_webhookUrl = lineField(page, QStringLiteral("webhookUrl"), QStringLiteral("https://hooks.example.com/alarm"));
    m_webhookHeaders = codeField(page, QStringLiteral("webhookHeaders"), 64,
                                 QStringLiteral("Authorization: Bearer {secret.hook_token}\nX-Site: {alarm.site}"));
    m_webhookBodyType = new QComboBox(page);
    m_webhookBodyType->setObjectName(QStringLiteral("webhookBodyType"));
    // The label is translated, so the stored value is kept as item data: json or text in any
    // language. The method list needs no data, as its entries are stored as shown.
    m_webhookBodyType->addItem(tr("JSON"), QStringLiteral("json"));
    m_webhookBodyType->addItem(tr("Text"), QStringLiteral("text"));
    m_webhookBody = codeField(page, QStringLiteral("webhookBody"), 90,
                              QStringLiteral("Empty: the alarm is sent as JSON.\n{\"text\": \"{alarm.name}: "
                                             "{alarm.message}\"}"));
    form->addRow(tr("Method:"), m_webhookMethod);
    form->addRow(tr("URL:"), m_webhookUrl);
    form->addRow(tr("Headers:"), m_webhookHeaders);
    form->addRow(tr("Body format:"), m_webhookBodyType);
    form->addRow(tr("Body:"), m_webhookBody);
    addHintRow(form, page,
               tr("{alarm.field} placeholders work in the URL, headers and body; in a JSON body their values are "
                  "escaped for you. {secret.name} uses a secret from Vestrin > Outbound HTTP, which also sets which "
                  "hosts Kestor may call."));
    const auto write = [this] {
        writeProps([this](QJsonObject &props) {
            // A text edit may return text differently from how it was set, for example with "\n"
            // where "\r\n" was stored. If the field still reads as it did right after loading, the
            // stored string goes back unchanged, so an edit of the URL does not alter the body.
            // Headers stored as an object are not a string and are written as the text lines
            // shown.
            const auto text = [](const QTextEdit *field, const ShownText &was) {
                const QString now = field->toPlainText();
                return now == was.shown && was.stored.isString() ? was.stored : QJsonValue(now);
            };
            props.insert(QStringLiteral("method"), m_webhookMethod->currentText());
            props.insert(QStringLiteral("url"), m_webhookUrl->text());
            props.insert(QStringLiteral("headers"), text(m_webhookHeaders, m_shownHeaders));
            props.insert(QStringLiteral("bodyType"), m_webhookBodyType->currentData().toString());
            props.insert(QStringLiteral("body"), text(m_webhookBody, m_shownBody));
        });
    };
    connect(m_webhookUrl, &QLineEdit::textEdited, this, write);
    connect(m_webhookHeaders, &QTextEdit::textChanged, this, write);
    connect(m_webhookBody, &QTextEdit::textChanged, this, write);
    connect(m_webhookMethod, &QComboBox::currentIndexChanged, this, write);
    connect(m_webhookBodyType, &QComboBox::currentIndexChanged, this, write);
    return page;
}

QWidget *PipelineNodePropertyWidget::buildLogPage()
{
    auto *page = new QWidget(m_pages);
    QFormLayout *form = formPage(page);
    m_logLevel = new QComboBox(page);
    m_logLevel->setObjectName(QStringLiteral("pipelineLogLevel"));
    // Entries are stored as shown and so are not translated; info comes first because selectByText
    // falls back to the first entry.
    m_logLevel->addItems({QStringLiteral("info"), QStringLiteral("warn"), QStringLiteral("error"), QStringLiteral("debug")});
    m_logMessage = lineField(page, QStringLiteral("pipelineLogMessage"), QStringLiteral("Alarm {alarm.name} triggered."));
    form->addRow(tr("Level:"), m_logLevel);
    form->addRow(tr("Message:"), m_logMessage);
    const auto write = [this] {
        writeProps([this](QJsonObject &props) {
            props.insert(QStringLiteral("level"), m_logLevel->currentText());
            props.insert(QStringLiteral("message"), m_logMessage->text());
        });
    };
    connect(m_logMessage, &QLineEdit::textEdited, this, write);
    connect(m_logLevel, &QComboBox::currentIndexChanged, this, write);
    return page;
}

// The single way from a field to the outside. It does nothing while fields are being filled or
// when no node is loaded, so stray signals after clear() are harmless. The change runs before this
// returns, which is why callers may capture local variables by reference. The copy keeps each
// change, so later edits build on earlier ones; the position sent along is the one setNode
// received.
void PipelineNodePropertyWidget::writeProps(const std::function<void(QJsonObject &)> &change)
{
    if (m_updating || m_node.id.isEmpty())
        return;
    change(m_node.props);
    emit nodePropsChanged(m_node);
}

// Loads a node into the form without emitting nodePropsChanged. The copy is stored first because
// refreshProfileField reads it, and the flag is put back to its earlier value rather than to
// false, so a call made while an update is running does not end that update early. The problem
// line is left alone; showProblems follows the node separately.
void PipelineNodePropertyWidget::setNode(const PipelineNodeData &node)
{
    m_node = node;
    const bool wasUpdating = m_updating;
    m_updating = true;
    const QJsonObject &props = m_node.props;
    switch (node.type) {
    case PipelineNodeType::Delay:
        showStoredDelay(pipelineDelaySeconds(props));
        // Text typed for the node shown before must not be judged or reported against this one.
        m_pendingDurationText.clear();
        m_pages->setCurrentIndex(DelayPage);
        break;
    case PipelineNodeType::Notification:
        m_profileEdit->setText(pipelineNodePolicy(props));
        m_notificationMessage->setText(propString(props, "message"));
        refreshProfileField();
        m_pages->setCurrentIndex(NotificationPage);
        break;
    case PipelineNodeType::Switch:
        m_switchExpression->setText(propString(props, "expression"));
        m_pages->setCurrentIndex(SwitchPage);
        break;
    case PipelineNodeType::Expression:
        m_expression->setText(propString(props, "expression"));
        m_pages->setCurrentIndex(ExpressionPage);
        break;
    case PipelineNodeType::SetProperty:
        m_target->setText(pipelineNodeTagRef(props));
        m_value->setText(propString(props, "value"));
        m_pages->setCurrentIndex(SetPropertyPage);
        break;
    case PipelineNodeType::Jump: {
        const QString target = pipelineNodeJumpTarget(props);
        // The target is looked up by id first and then by name, so props that hold a name still
        // select the right entry. With neither found the index is -1 and the placeholder shows,
        // while the stored target stays in the props.
        int index = m_jumpTarget->findData(target);
        if (index < 0)
            index = m_jumpTarget->findText(target, Qt::MatchExactly | Qt::MatchCaseSensitive);
        m_jumpTarget->setCurrentIndex(index);
        m_pages->setCurrentIndex(JumpPage);
        break;
    }
    case PipelineNodeType::Script:
        m_script->setPlainText(propString(props, "script"));
        m_pages->setCurrentIndex(ScriptPage);
        break;
    case PipelineNodeType::Webhook: {
        // Upper case first, because the search is exact: a stored "post" selects POST.
        selectByText(m_webhookMethod, propString(props, "method", QStringLiteral("POST")).toUpper());
        m_webhookUrl->setText(propString(props, "url"));
        const QJsonValue headers = props.value(QStringLiteral("headers"));
        // Headers may be stored as one text or as an object. An object becomes one line per key in
        // key order, so {"B": "2", "A": "1"} shows as "A: 1" and then "B: 2".
        if (headers.isObject()) {
            QStringList lines;
            const QJsonObject object = headers.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                lines << it.key() + QStringLiteral(": ") + (it.value().isString() ? it.value().toString() : QString());
            m_webhookHeaders->setPlainText(lines.join(QLatin1Char('\n')));
        } else {
            m_webhookHeaders->setPlainText(headers.isString() ? headers.toString() : QString());
        }
        const int bodyType = m_webhookBodyType->findData(propString(props, "bodyType", QStringLiteral("json")));
        m_webhookBodyType->setCurrentIndex(bodyType >= 0 ? bodyType : 0);
        m_webhookBody->setPlainText(propString(props, "body"));
        // Read back from the fields after filling them, since a later edit is compared with what
        // the field returns and not with what was put in.
        m_shownHeaders = {headers, m_webhookHeaders->toPlainText()};
        m_shownBody = {props.value(QStringLiteral("body")), m_webhookBody->toPlainText()};
        m_pages->setCurrentIndex(WebhookPage);
        break;
    }
    case PipelineNodeType::Log:
        selectByText(m_logLevel, propString(props, "level", QStringLiteral("info")));
        m_logMessage->setText(propString(props, "message"));
        m_pages->setCurrentIndex(LogPage);
        break;
    default:
        m_pages->setCurrentIndex(NoProps);
    }
    m_updating = wasUpdating;
}

// The node goes before the page changes: hiding a field that has focus can make it finish its
// edit, and with an empty id writeProps drops that. The fields keep their old contents, which the
// next setNode for their kind replaces.
void PipelineNodePropertyWidget::clear()
{
    m_node = PipelineNodeData();
    m_pages->setCurrentIndex(NoProps);
    m_problems->hide();
}

// Rebuilds the jump list and keeps the selection by id, so a renamed pipeline stays selected under
// its new name. If the selected pipeline is gone, findData gives -1 and the placeholder shows. The
// flag is set throughout because clearing and selecting both signal a change, which would
// otherwise overwrite the node's target.
void PipelineNodePropertyWidget::setPipelines(const Choices &pipelines)
{
    const QString remembered = m_jumpTarget->currentIndex() >= 0 ? m_jumpTarget->currentData().toString() : QString();
    const bool wasUpdating = m_updating;
    m_updating = true;
    m_jumpTarget->clear();
    for (const auto &[id, name] : pipelines)
        m_jumpTarget->addItem(name, id);
    m_jumpTarget->setCurrentIndex(remembered.isEmpty() ? -1 : m_jumpTarget->findData(remembered));
    m_updating = wasUpdating;
}

// The list is stored whatever node is shown; the field is rebuilt at once for a loaded
// Notification node and otherwise when setNode next opens one.
void PipelineNodePropertyWidget::setProfiles(const Choices &profiles, bool loaded)
{
    m_profiles = profiles;
    m_profilesLoaded = loaded;
    if (m_node.type == PipelineNodeType::Notification && !m_node.id.isEmpty()) {
        const bool wasUpdating = m_updating;
        m_updating = true;
        refreshProfileField();
        m_updating = wasUpdating;
    }
}

// Rebuilds the profile field from the node's props, not from what the field showed, and chooses
// between list and text line by whether the profiles were loaded. It sets m_updating itself and
// restores the earlier value, so it can run inside setNode and setProfiles.
void PipelineNodePropertyWidget::refreshProfileField()
{
    const bool wasUpdating = m_updating;
    m_updating = true;
    const QString profile = pipelineNodePolicy(m_node.props);
    if (m_profilesLoaded) {
        m_profileCombo->clear();
        int match = -1;
        for (const auto &[id, name] : std::as_const(m_profiles)) {
            m_profileCombo->addItem(name.isEmpty() ? id : name, id);
            if (id == profile)
                match = m_profileCombo->count() - 1;
        }
        // An id missing from the list gets an entry of its own with that id as data. With p1 and
        // p2 loaded and p9 stored, p9 becomes index 2. Without it nothing would be selected, and
        // an edit of the message, which writes both fields, would replace p9 with an empty string.
        if (match < 0 && !profile.isEmpty()) {
            m_profileCombo->addItem(tr("%1 (not found)").arg(profile), profile);
            match = m_profileCombo->count() - 1;
        }
        m_profileCombo->setCurrentIndex(match);
        m_profileStack->setCurrentWidget(m_profileCombo);
        m_profileWarning->setText(tr("Kestor has no notification profiles yet. Create one in the Twilio workspace, on "
                                     "the Escalation Policies tab."));
        // The warning depends on the loaded list alone; an added "not found" entry does not hide
        // it.
        m_profileWarning->setVisible(m_profiles.isEmpty());
    } else {
        m_profileEdit->setText(profile);
        m_profileStack->setCurrentWidget(m_profileEdit);
        m_profileWarning->setText(
            tr("Couldn't load profiles from Kestor, so the name can't be checked. Type the profile id exactly."));
        m_profileWarning->show();
    }
    m_updating = wasUpdating;
}

// Shows the messages if they belong to the node now loaded, so it has to be called after setNode.
// An empty id, a different node or an empty list hides the line.
void PipelineNodePropertyWidget::showProblems(const QString &nodeId, const QStringList &messages)
{
    m_problems->setText(messages.join(QLatin1Char('\n')));
    m_problems->setVisible(!nodeId.isEmpty() && nodeId == m_node.id && !messages.isEmpty());
}

} // namespace ostrel::tessan
