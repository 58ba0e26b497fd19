/*
 * Builds the preferences dialog from three tab widgets whose controls work directly on the stored
 * settings. Each control is filled from its setting first and connected afterwards, so that only
 * later changes are written back. Buttons that find a path do not store it themselves: they put it
 * in the line edit, and the textChanged handler there stores it just as if it had been typed. The
 * dialog therefore has no apply step, only a Close button and a label that appears when a change
 * could not be saved.
 */
#include "app/TessanPreferencesDialog.h"

#include "app/DesignerSettings.h"
#include "ostrel/shell/KitSettings.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

// The card every tab puts its content in, with the outer stretch below it.
QFormLayout *cardForm(QWidget *owner)
{
    // The layout installs itself on owner, so owner must not have one yet. The returned form
    // belongs to the card, and callers only add rows to it.
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(12, 12, 12, 12);
    QFrame *card = ui::card(owner);
    auto *form = new QFormLayout(card);
    form->setContentsMargins(12, 12, 12, 12);
    form->setSpacing(8);
    outer->addWidget(card);
    outer->addStretch(1);
    return form;
}

void showText(QLineEdit *field, const QString &text)
{
    field->setText(text);
    // setText leaves the cursor at the end, which would scroll a long path so that only its tail
    // is seen. Position 0 shows its beginning.
    field->setCursorPosition(0);
    // A path is the user's or the file system's text: a folder may be named like markup.
    field->setToolTip(ui::plainToolTip(text));
}

} // namespace

ScriptEditorSettingsWidget::ScriptEditorSettingsWidget(QWidget *parent)
    : QWidget(parent)
{
    QFormLayout *form = cardForm(this);
    m_useExternal = new QCheckBox(tr("Open scripts in an external editor"), this);
    m_useExternal->setObjectName(QStringLiteral("useExternalEditor"));
    // Set before toggled is connected below, so showing the stored value does not write it again.
    m_useExternal->setChecked(useExternalEditor());
    m_useExternal->setToolTip(tr("Off: scripts open in Tessan's built-in editor.\nOn: Tessan writes a temp .py file, "
                                 "opens it in the editor below, and saves your changes back whenever that editor "
                                 "writes the file."));
    form->addRow(m_useExternal);

    auto *label = new QLabel(tr("Executable:"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("editorExecutable"));
    m_path->setPlaceholderText(tr("Auto-detect (Sublime Text, VS Code, Notepad++)"));
    showText(m_path, externalEditorPath());
    QPushButton *browse = ui::secondaryButton(tr("Browse…"), this);
    browse->setObjectName(QStringLiteral("browseEditor"));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    form->addRow(label, pathRow);

    QPushButton *detect = ui::secondaryButton(tr("Auto-detect"), this);
    detect->setObjectName(QStringLiteral("autoDetect"));
    QPushButton *test = ui::secondaryButton(tr("Test"), this);
    test->setObjectName(QStringLiteral("testEditor"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(detect);
    buttons->addWidget(test);
    buttons->addStretch(1);
    form->addRow(buttons);

    // Everything that only matters with an external editor, the label included so that it greys
    // out along with its field. A control added to this tab for the external editor belongs in
    // this list too.
    m_dependents = {label, m_path, browse, detect, test};
    const auto enableDependents = [this](bool on) {
        for (QWidget *w : std::as_const(m_dependents))
            w->setEnabled(on);
    };
    // toggled is emitted only on a change, so the state at opening has to be applied by hand.
    // Otherwise the controls would stay enabled with the box unchecked.
    enableDependents(m_useExternal->isChecked());
    connect(m_useExternal, &QCheckBox::toggled, this, [enableDependents](bool on) {
        enableDependents(on);
        setUseExternalEditor(on);
    });
    // Connected after filling the field, so opening the dialog stores nothing.
    connect(m_path, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Runs on each edit, not when the field is left: typing "code" stores "c", "co", "cod" and
        // "code" in turn. The text is passed on as it stands, so a half-typed path is stored too.
        setExternalEditorPath(text);
        // Typing does not go through showText, so the tooltip has to follow the text here.
        m_path->setToolTip(ui::plainToolTip(text));
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        // The choice comes back through the callback. If the user picks nothing, the field and the
        // setting are meant to stay as they are, so nothing is done after this call.
        chooseExecutable(this, tr("Select script editor"), m_path->text(), [this](const QString &chosen) { setPath(chosen); });
    });
    connect(detect, &QPushButton::clicked, this, &ScriptEditorSettingsWidget::autoDetect);
    connect(test, &QPushButton::clicked, this, &ScriptEditorSettingsWidget::testEditor);
}

void ScriptEditorSettingsWidget::setPath(const QString &path)
{
    // The setting is stored by the textChanged handler, not here. Setting the text already shown
    // emits no signal and so stores nothing.
    showText(m_path, path);
}

void ScriptEditorSettingsWidget::autoDetect()
{
    const QString found = resolveExternalEditor();
    // Returning here leaves the field and the stored path untouched. A found editor, in contrast,
    // replaces whatever path was entered before.
    if (found.isEmpty()) {
        ui::openMessage(this, QMessageBox::Warning, tr("Auto-detect"),
                        tr("No supported editor found on PATH.\nInstall Sublime Text, VS Code, or Notepad++ and "
                           "ensure it is on PATH,\nor set the executable path manually."),
                        QStringLiteral("editorNotFoundBox"));
        return;
    }
    setPath(found);
}

void ScriptEditorSettingsWidget::testEditor()
{
    // QTemporaryFile replaces the X's with a unique part and keeps what follows, so the name still
    // ends in .py and an editor or file association sees a Python file.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/ostrel_editor_test_XXXXXX.py"));
    // The file object is destroyed when this method returns, while the editor may still be
    // starting. With auto-removal on, the file would vanish before it could be read, so it is left
    // in the temp folder.
    file.setAutoRemove(false);
    if (!file.open()) {
        ui::openMessage(this, QMessageBox::Warning, tr("Test"), tr("Could not create temporary test file."),
                        QStringLiteral("editorTestFailedBox"));
        return;
    }
    // The text contains a dash outside ASCII, so it is written explicitly as UTF-8, which is also
    // Python 3's default source encoding.
    file.write(QStringLiteral("# Ostrel Tessan — script editor test\nprint('hello from Ostrel')\n").toUtf8());
    // Closing flushes the buffered text to disk, so that the editor does not open an empty file.
    // The file name remains available afterwards.
    file.close();
    // Only a failed launch is reported here; on success the editor window itself is the answer.
    if (!launchExternalEditor(file.fileName()))
        ui::openMessage(this, QMessageBox::Warning, tr("Test"),
                        tr("Could not launch an editor.\nConfigure the executable path above, or ensure a "
                           "default application\nis registered for .py files."),
                        QStringLiteral("editorTestFailedBox"));
}

ReportingSettingsWidget::ReportingSettingsWidget(QWidget *parent)
    : QWidget(parent)
{
    QFormLayout *form = cardForm(this);
    m_dir = new QLineEdit(this);
    m_dir->setObjectName(QStringLiteral("assetsRoot"));
    // Filled before textChanged is connected, so opening this tab does not store the folder again.
    showText(m_dir, reportAssetsRoot());
    QPushButton *browse = ui::secondaryButton(tr("Browse…"), this);
    browse->setObjectName(QStringLiteral("browseAssetsRoot"));
    auto *row = new QHBoxLayout;
    row->addWidget(m_dir, 1);
    row->addWidget(browse);
    form->addRow(tr("Reports asset directory:"), row);
    QLabel *hint = ui::hint(tr("Per-project assets live in <root>/<projectName>/assets. Image references in reports "
                               "are saved relative to that folder."),
                            this);
    // The hint contains <root> and <projectName>, which automatic format detection could take for
    // tags and drop from the text.
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    ui::keepWrappedTextWhole(hint);
    form->addRow(hint);
    connect(m_dir, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Stores on each edit, for typed text and for a folder chosen with Browse alike, since the
        // picker only fills the field.
        setReportAssetsRoot(text);
        m_dir->setToolTip(ui::plainToolTip(text));
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        ui::askForFile(this, ui::FileAsk::Folder, tr("Select reports asset directory"), m_dir->text(), QString(),
                       QStringLiteral("assetsRootPicker"), [this](const QString &chosen) { showText(m_dir, chosen); });
    });
}

AppearanceSettingsWidget::AppearanceSettingsWidget(QWidget *parent)
    : QWidget(parent)
{
    QFormLayout *form = cardForm(this);
    form->addRow(ui::sectionHeader(tr("Theme"), this));
    m_theme = new ui::SegmentedControl(this);
    m_theme->setObjectName(QStringLiteral("themeSegmented"));
    m_theme->setAccessibleName(tr("Theme"));
    m_theme->addSegment(tr("Daylight"), tr("Light chrome (default)"));
    m_theme->addSegment(tr("Night"), tr("Dark chrome"));
    // The index follows the order of the addSegment calls: 0 is Daylight, 1 is Night. Both
    // handlers below rely on the same order, so a new or moved segment means changing all three
    // places.
    m_theme->setCurrentIndex(currentTheme() == OstrelTheme::Night ? 1 : 0);
    auto *themeRow = new QHBoxLayout;
    themeRow->addWidget(m_theme);
    themeRow->addStretch(1);
    form->addRow(themeRow);
    QLabel *themeHint = ui::hint(
        tr("Switching re-applies the theme to every open window. The canvas keeps its operator colors in either theme."),
        this);
    themeHint->setWordWrap(true);
    ui::keepWrappedTextWhole(themeHint);
    form->addRow(themeHint);
    form->addItem(new QSpacerItem(0, 8));

    m_accent = new QCheckBox(tr("Module accent colors"), this);
    m_accent->setObjectName(QStringLiteral("moduleAccent"));
    m_accent->setChecked(moduleAccentEnabled());
    m_accent->setToolTip(tr("Tint Tessan's chrome to match the active module, so the current module is identifiable "
                            "at a glance."));
    form->addRow(m_accent);
    QLabel *accentHint = ui::hint(tr("Shifts the accent used for focus rings, selection and the active-tab indicator as "
                                     "you move between Tessan's modules. Status, quality and alarm colors are never "
                                     "affected."),
                                  this);
    accentHint->setWordWrap(true);
    // A tab's wrapped lines count in the dialog's least height only so: the tabs hidden when it
    // was sized lend it none, and a narrow dialog cut their last line.
    ui::keepWrappedTextWhole(accentHint);
    form->addRow(accentHint);

    // Any index other than 1 selects Daylight.
    connect(m_theme, &ui::SegmentedControl::segmentActivated, this,
            [](int index) { setTheme(index == 1 ? OstrelTheme::Night : OstrelTheme::Daylight); });
    // Keeps the control in step when the theme is changed from somewhere else while the dialog is
    // open. With this widget as context, the connection ends when the widget is destroyed.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            [this](OstrelTheme theme) { m_theme->setCurrentIndex(theme == OstrelTheme::Night ? 1 : 0); });
    connect(m_accent, &QCheckBox::toggled, this, [](bool on) {
        // Two steps with the same value: the first updates the setting the checkbox is filled
        // from, the second puts it into effect at once.
        setModuleAccentEnabled(on);
        applyModuleAccentEnabled(on);
    });
}

TessanPreferencesDialog::TessanPreferencesDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Preferences"));
    setMinimumWidth(480);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("preferenceTabs"));
    // All three tabs are created here, so each reads its settings when the dialog is built, not
    // when its tab is first opened.
    tabs->addTab(new ScriptEditorSettingsWidget(tabs), tr("Script editor"));
    tabs->addTab(new ReportingSettingsWidget(tabs), tr("Reporting"));
    tabs->addTab(new AppearanceSettingsWidget(tabs), tr("Appearance"));
    layout->addWidget(tabs, 1);
    // Changes are stored as they are made, with nothing to press: one the store refused is said here,
    // or the dialog would look as if it had kept what is gone at the next start.
    auto *notKept = new QLabel(tr("Tessan could not save a change to its settings file (it may be read-only, or the "
                                  "disk full). Your preferences apply until Tessan closes."),
                               this);
    notKept->setObjectName(QStringLiteral("preferencesNotKept"));
    notKept->setWordWrap(true);
    notKept->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(ColorToken::error).name()));
    // A hidden widget takes no room in the layout, so the dialog shows no gap until there is
    // something to say.
    notKept->hide();
    layout->addWidget(notKept);
    // Nothing here hides the label again: after one refused change it stays until the dialog is
    // gone, even if later changes are saved.
    shell::kitSettings::onChangeNotKept(notKept, [notKept] { notKept->show(); });
    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    ui::setVariant(buttons->button(QDialogButtonBox::Close), "primary");
    // The standard Close button has the reject role, so pressing it emits rejected. Nothing is
    // rolled back by that, as the changes have already been handed to the settings.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}

} // namespace ostrel::tessan
