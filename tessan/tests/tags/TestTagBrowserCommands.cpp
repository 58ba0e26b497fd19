// The tag browser's commands against the real gateway: the context menus by
// row, new tags, folders and expression tags, renames with their signals,
// group assignment, deletes that say what goes with them, the locked
// expression tag dialog, instance overrides that end with the gateway's answer, and
// the boxes and dialogs the gateway's answers open.
#include "OpenedMenu.h"
#include "TessanTestRegistry.h"
#include "TagEditorsFixture.h"
#include "TreeRows.h"

#include "clients/CountingProxy.h"
#include "tags/ExpressionTagDialog.h"
#include "tags/TagBrowserPanel.h"
#include "tags/UdtEditorDialog.h"
#include "window/ModalDriver.h"

#include "ostrel/tags/LazyTagTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

namespace tagbrowsercommands {

using namespace ostrel::tessan;
using namespace ostrel::tessan::test;
using namespace tageditorstest;

namespace {

using windowtest::ModalDriver;

// Flattens a menu to one string per action so that a whole menu can be compared in one check: a
// separator becomes "—" and a disabled entry gets " (off)" after its text. Submenus are not
// followed; "Tag group" appears by its title, and its own entries take a second call on the
// action's menu.
QStringList entryTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return out;
}

// Looks at the menu's own actions, not into submenus, and compares the whole text, so the ellipsis
// in "Rename tag…" has to be given too. The result is null when no entry has that text, and the
// first one when several do.
QAction *entryNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Builds a row that belongs to no tree and carries just the roles given, so a menu can be asked
// for a path without waiting for the lazy tree to load it. The caller owns the row unless it is
// handed to a parent with addChild. For a folder (tag false) the tag path stays empty while the
// node path is still set.
QTreeWidgetItem *commandRow(const QString &path, bool tag, const QString &instancePath = {}, const QString &type = {})
{
    // The text is what follows the last slash: "[DEFAULT]Area/Motor1" gives "Motor1". Without a
    // slash lastIndexOf returns -1, so mid(0) keeps the whole path, as for "[DEFAULT]Tally".
    auto *row = new QTreeWidgetItem({path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)});
    row->setData(0, LazyTagTree::NodePathRole, path);
    row->setData(0, LazyTagTree::IsTagRole, tag);
    row->setData(0, LazyTagTree::TagPathRole, tag ? path : QString());
    row->setData(0, LazyTagTree::UdtInstancePathRole, instancePath);
    row->setData(0, LazyTagTree::TypeRole, type);
    return row;
}

// Types the given text into the next input dialog, or accepts a plain dialog.
ModalDriver::Handler chooseInCombo(const QString &objectName, const QString &text)
{
    // Selects the entry with this text in the combo box of that object name, then accepts the
    // dialog. For a text that is not listed findText gives -1, which leaves the combo with nothing
    // selected, so a mistyped entry shows up in what the command does next. A dialog without such
    // a combo is just accepted.
    return [objectName, text](QWidget *widget) {
        if (auto *combo = widget->findChild<QComboBox *>(objectName))
            combo->setCurrentIndex(combo->findText(text));
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->accept();
    };
}

// Like chooseInCombo, but takes the first combo box found below the widget whatever its name,
// which suits the plain list prompt that asks for a tag's type.
ModalDriver::Handler pickItem(const QString &text)
{
    return [text](QWidget *widget) {
        if (auto *combo = widget->findChild<QComboBox *>())
            combo->setCurrentIndex(combo->findText(text));
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->accept();
    };
}

// Editors answered by onceLoaded that have not read their definition yet.
int g_editorsLoading = 0;

// Acts on a definition editor once it has read the gateway's definition, at once when it has.
ModalDriver::Handler onceLoaded(ModalDriver::Handler act)
{
    // The handler has two ways out. A widget that needs no waiting is acted on before the handler
    // returns; for an editor still reading, the handler returns at once and the action runs later
    // from currentLoaded, when the driver has long counted this dialog as answered.
    return [act](QWidget *widget) {
        auto *editor = qobject_cast<UdtEditorDialog *>(widget);
        // A widget that is no definition editor also goes straight to the action, so an action
        // that may meet another dialog has to check for the fields it uses.
        if (!editor || !editor->isLoading())
            return act(widget);
        // Raised before the handler returns to the driver. Without the count, driver.drained()
        // alone would report the end while the editor still waits for its definition.
        ++g_editorsLoading;
        // The editor is the context object, so the connection goes away with it, and the
        // single-shot flag keeps a later currentLoaded from lowering the count a second time or
        // repeating the action.
        QObject::connect(
            editor, &UdtEditorDialog::currentLoaded, editor,
            [act, editor] {
                --g_editorsLoading;
                act(editor);
            },
            Qt::SingleShotConnection);
    };
}

// Every dialog answered, and each editor's answer acted on: a driver is drained as it hands an
// editor its handler, which may wait for the editor's read.
bool settled(const ModalDriver &driver)
{
    // With three answers queued and the last one wrapped in onceLoaded, the driver is drained as
    // soon as the third dialog is handed over, while the count stays at 1 until that editor's read
    // is in. Tests that expect an editor wait for this instead of drained().
    return driver.drained() && g_editorsLoading == 0;
}

// The open editor of that definition, if any.
UdtEditorDialog *editorOf(QWidget *panel, const QString &name)
{
    // The editor is found by its window title, so this has to be asked with the name the
    // definition had when the editor opened. Hidden editors are passed over, since a closed one
    // can still be a child of the panel for a while.
    for (UdtEditorDialog *editor : panel->findChildren<UdtEditorDialog *>())
        if (editor->isVisible() && editor->windowTitle() == QStringLiteral("Edit — ") + name)
            return editor;
    return nullptr;
}

// Reads column 0 of the members table from top to bottom. The table is tested in the loop
// condition, so a widget without that table gives an empty list.
QStringList memberNames(QWidget *editor)
{
    QStringList names;
    auto *table = editor->findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
    for (int row = 0; table && row < table->rowCount(); ++row)
        names << table->item(row, 0)->text();
    return names;
}

// Types the definition's name and, when given, adds one member of that type; false when the
// member row has no type box.
bool typedDefinition(UdtEditorDialog *editor, const char *name, const char *memberType)
{
    editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->setText(QLatin1String(name));
    // A null member type leaves the definition with its name alone, for the cases where just the
    // name is to be checked.
    if (!memberType)
        return true;
    // The new member is looked for in row 0 below, so the editor must have no members before this
    // click, as one opened by "New definition…" does.
    editor->findChild<QPushButton *>(QStringLiteral("udtEditor_add"))->click();
    auto *type = qobject_cast<QComboBox *>(editor->findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"))->cellWidget(0, 1));
    // cellWidget gives null for a cell without a widget and the cast gives null for a widget of
    // another kind; both end as false, which the callers put in a QVERIFY.
    if (!type)
        return false;
    type->setCurrentIndex(type->findText(QLatin1String(memberType)));
    return true;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one gateway, proxy, client
// and panel, so what a test leaves on the gateway is the next one's start: Plant/Flow, made early,
// is later the name known to be taken, and Area/Line becomes Area/Belt. The panel's client talks
// through the proxy, which counts, holds or answers requests; m_gateway->call goes to the gateway
// directly. Tests that swap the client, the lookups or the rights put them back.
class TestTagBrowserCommands : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests. The order is fixed by what each part needs: the gateway must be
    // started before the proxy takes its port, the client is given the proxy's address, and the
    // panel gets the client.
    void initTestCase()
    {
        m_gateway = std::make_unique<GatewayFixture>(editorsProject());
        // When a check fails here Qt Test runs none of the test slots, so a gateway that does not
        // start is reported once and not by each test.
        QVERIFY(m_gateway->start());
        m_proxy = std::make_unique<CountingProxy>(m_gateway->port());
        m_client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        // Several tests hold a reply at the proxy on purpose. The client's own timeout has to
        // outlast that, or the held request would end as a network error instead of with the
        // gateway's answer.
        m_client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
        m_panel = std::make_unique<TagBrowserPanel>();
        m_panel->resize(360, 600);
        m_panel->show();
        m_panel->setTagClient(m_client.get());
        // The full rights are given before the first refresh. A test that narrows them has to set
        // these again, because the later tests expect the commands to be open.
        m_panel->setCapabilities(adminCapabilities().names, true);
        m_panel->refresh();
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        // Rows and group names come from separate requests, so both are waited for. The group
        // submenus are built from the two known names, "default" and "Fast", and a test that
        // started earlier would find them missing.
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItemCount() > 3 && m_panel->knownGroupNames().size() == 2, kEditorWaitMs);
    }

    // Taken down in the reverse of the order of making: the panel works on the raw client pointer
    // it was given, the client on the proxy's address and the proxy on the gateway's port, so each
    // goes before what it uses.
    void cleanupTestCase()
    {
        m_panel.reset();
        m_client.reset();
        m_proxy.reset();
        m_gateway.reset();
    }

    // Most menus here are made for rows built by hand, so the path, the roles and the parent row
    // alone decide the entries. Whole lists are compared, in order and with the disabled state;
    // adding, moving or switching off a command in the panel means changing the lists below.
    void menusFollowTheRow()
    {
        // Rows of the [SYSTEM] provider get a single disabled line in place of all commands,
        // worded for a tag here and for a group when the row is the provider itself.
        std::unique_ptr<QTreeWidgetItem> diagnostics(commandRow(QStringLiteral("[SYSTEM]Gateway/Uptime"), true));
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(diagnostics.get())).get()),
                 QStringList{QStringLiteral("Read-only diagnostics tag (off)")});
        std::unique_ptr<QTreeWidgetItem> systemRoot(commandRow(QStringLiteral("[SYSTEM]"), false));
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(systemRoot.get())).get()),
                 QStringList{QStringLiteral("Read-only diagnostics group (off)")});

        // A member of an instance is never renamed alone; its group submenu checks "default".
        std::unique_ptr<QTreeWidgetItem> instance(
            commandRow(QStringLiteral("[DEFAULT]Area/Motor1"), false, QStringLiteral("[DEFAULT]Area/Motor1"), QStringLiteral("Motor")));
        // The member row names no instance itself; what ties it to Motor1 is its parent row and
        // its path. addChild hands it to the instance row, which deletes it.
        QTreeWidgetItem *member = commandRow(QStringLiteral("[DEFAULT]Area/Motor1/Speed"), true);
        instance->addChild(member);
        std::unique_ptr<QMenu> memberMenu(m_panel->tagsContextMenu(member));
        // A plain tag's menu has "Rename tag…", which this list does not; all other commands of a
        // single tag are still there, followed by those that make something new.
        QCOMPARE(entryTexts(memberMenu.get()),
                 (QStringList{"Copy tag JSON", "Tag group", "Edit tag…", "—", "Delete tag…", "—", "New tag…",
                              "New expression tag…", "New folder…", "New UDT instance…", "—", "Tag groups…"}));
        QMenu *groups = entryNamed(memberMenu.get(), QStringLiteral("Tag group"))->menu();
        QCOMPARE(entryTexts(groups), (QStringList{"default", "Fast", "—", "Edit groups…"}));
        // The hand-made row carries no group at all, and a tag without one counts as being in
        // "default".
        QVERIFY(groups->actions().at(0)->isChecked());
        // The first six entries are the ones for the instance itself; the general entries that
        // follow are left out of this comparison.
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(instance.get())).get()).mid(0, 6),
                 (QStringList{"Use as Template on Canvas…", "—", "Rename instance…", "Copy instance JSON",
                              "Edit instance overrides…", "Delete instance…"}));
        // A type of two blanks counts as no type. Against the list above, the template entry and
        // the separator after it drop out, so "Rename instance…" moves from third place to first.
        std::unique_ptr<QTreeWidgetItem> blankType(
            commandRow(QStringLiteral("[DEFAULT]Area/M2"), false, QStringLiteral("[DEFAULT]Area/M2"), QStringLiteral("  ")));
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(blankType.get())).get()).first(),
                 QStringLiteral("Rename instance…"));

        std::unique_ptr<QTreeWidgetItem> folder(commandRow(QStringLiteral("[DEFAULT]Area"), false));
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(folder.get())).get()),
                 (QStringList{"New tag here…", "New expression tag here…", "New subfolder…", "—", "Copy folder tags JSON",
                              "Paste tags JSON…", "Export tags to file…", "Import tags from file…", "—", "Rename folder…",
                              "Assign subtree to group", "Convert folder to UDT…", "Delete folder…", "—",
                              "New UDT instance…", "—", "Tag groups…"}));
        // A null row stands for the empty area below the rows. What acts on a path is gone, and
        // what works on a whole provider or makes something new remains.
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(nullptr)).get()),
                 (QStringList{"Paste tags JSON…", "Export tags to file…", "Import tags from file…", "—", "New tag…",
                              "New expression tag…", "New folder…", "New UDT instance…", "—", "Tag groups…"}));

        // A definition with instances cannot be deleted.
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        // The definitions arrive by a request of their own, which initTestCase does not wait for.
        // The three are A, B and Motor.
        QTRY_VERIFY_WITH_TIMEOUT(udts->topLevelItemCount() == 3, kEditorWaitMs);
        // value(0) gives null for an empty result instead of reading past its end. The menu made
        // for null is the one of the empty area, without a delete entry, so a missing definition
        // fails the check that follows.
        QTreeWidgetItem *motor = udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).value(0);
        QVERIFY(entryTexts(std::unique_ptr<QMenu>(m_panel->udtContextMenu(motor)).get()).contains("Delete definition (off)"));
        QTreeWidgetItem *b = udts->findItems(QStringLiteral("B"), Qt::MatchExactly).value(0);
        QVERIFY(entryTexts(std::unique_ptr<QMenu>(m_panel->udtContextMenu(b)).get()).contains("Delete definition"));

        // The toolbar's Add menu: every entry live, one instance entry per definition.
        auto *add = m_panel->findChild<QMenu *>(QStringLiteral("tagBrowserAddMenu"));
        QVERIFY(add && add->isEnabled());
        QCOMPARE(entryTexts(add), (QStringList{"Add tag", "Add folder…", "Add UDT instance"}));
        QCOMPARE(entryTexts(entryNamed(add, QStringLiteral("Add tag"))->menu()),
                 (QStringList{"Memory tag…", "Device tag…", "Expression tag…"}));
        // Sorted before the comparison, so the test asks for one entry per definition and leaves
        // their order open.
        QStringList definitions = entryTexts(entryNamed(add, QStringLiteral("Add UDT instance"))->menu());
        definitions.sort();
        QCOMPARE(definitions, (QStringList{"A", "B", "Motor"}));
        ModalDriver driver;
        QString folderPrompt;
        // The prompt is read and then turned down, so the gateway gets no new folder from this
        // test.
        driver.then([&folderPrompt](QWidget *widget) {
            folderPrompt = widget->windowTitle();
            qobject_cast<QDialog *>(widget)->reject();
        });
        // The command returns before its prompt has been answered, hence the wait for the title
        // instead of a direct comparison.
        entryNamed(add, QStringLiteral("Add folder…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(folderPrompt, QStringLiteral("New folder"), kEditorWaitMs);
    }

    // The lines the tree shows instead of rows (still loading, a failed browse, a cut search)
    // get the empty area's menu: nothing there renames or deletes a folder with no path.
    void linesWithoutARowGetTheEmptyAreasMenu_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("loading") << QStringLiteral("Loading…") << true;
        QTest::newRow("browse failed") << QStringLiteral("Browse failed: timed out") << true;
        QTest::newRow("truncated search") << QStringLiteral("(truncated)") << false;
    }
    void linesWithoutARowGetTheEmptyAreasMenu()
    {
        // The line is compared with the menu of a null row and not with a written list, so this
        // test keeps holding when entries are added; menusFollowTheRow is where the entries
        // themselves are spelled out.
        QFETCH(QString, text);
        QFETCH(bool, placeholder);
        QTreeWidgetItem line({text});
        // Two of the lines are marked as placeholders and the truncated one is not. The panel
        // therefore cannot go by that role alone: the third row has nothing but its missing path
        // to tell it from a folder.
        if (placeholder)
            line.setData(0, LazyTagTree::PlaceholderRole, true);
        line.setFlags(Qt::NoItemFlags);
        QCOMPARE(entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(&line)).get()),
                 entryTexts(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(nullptr)).get()));
    }

    // Takes the dialog through both answers, without the panel: the first create is accepted, the
    // same name again is refused. Plant/Flow stays on the gateway afterwards, and later tests use
    // that name when they need a create that changes nothing.
    void createsAnExpressionTag()
    {
        ExpressionTagDialog dialog(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"),
                                   {QStringLiteral("default"), QStringLiteral("Fast")});
        showUnderTest(dialog);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("exprTagName"));
        // The name is typed with a provider in other letter case and a leading slash. Create
        // strips both, "[default]/Flow" becoming "Flow", and the path is then put together from
        // the dialog's own provider and folder as "[DEFAULT]Plant/Flow".
        name->setText(QStringLiteral("[default]/Flow"));
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))
            ->setPlainText(QStringLiteral("  {[DEFAULT]Tank/Level} * 2"));
        // Starts the proxy's record afresh, so the body read below is the one sent by this click.
        m_proxy->reset();
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("exprTagCreate")), Qt::LeftButton);
        // Checked directly after the click, with no wait: the name is cleaned and Create switched
        // off before the answer is in, so a second click cannot send the tag twice.
        QCOMPARE(name->text(), QStringLiteral("Flow"));
        QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("exprTagCreate"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createdPath(), QStringLiteral("[DEFAULT]Plant/Flow"));
        // Compared as JSON objects, so the order of keys does not matter but an extra key would
        // fail. The two leading blanks of the expression are kept, the data type is the one the
        // dialog starts with, and no group is sent when none was picked.
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/config/tags"))).object(),
                 QJsonDocument::fromJson(R"({"path": "[DEFAULT]Plant/Flow", "type": "expression", "dataType": "double",
                                             "expression": "  {[DEFAULT]Tank/Level} * 2"})").object());

        // The same again: the gateway's refusal stays in the dialog, and Create comes back.
        ExpressionTagDialog repeat(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(repeat);
        repeat.findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("Flow"));
        repeat.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))->setPlainText(QStringLiteral("1"));
        QTest::mouseClick(repeat.findChild<QPushButton *>(QStringLiteral("exprTagCreate")), Qt::LeftButton);
        auto *status = repeat.findChild<QLabel *>(QStringLiteral("exprTagStatus"));
        // The dialog marks a refusal through the label's "state" property; waiting for that and
        // not for a text lets the wording be compared separately below.
        QTRY_VERIFY_WITH_TIMEOUT(status->property("state").toString() == QLatin1String("error"), kEditorWaitMs);
        // The same request sent straight to the gateway supplies the expected wording, so the
        // label is held against the gateway's own message and no copy of it is kept here. It is
        // refused with 409 as well and changes nothing.
        const HttpAnswer direct = m_gateway->call(
            QStringLiteral("POST"), QStringLiteral("/api/config/tags"),
            QJsonDocument::fromJson(R"({"path": "[DEFAULT]Plant/Flow", "type": "expression", "dataType": "double",
                                        "expression": "1"})").object());
        QCOMPARE(direct.status, 409);
        QCOMPARE(status->text(), direct.json().value(QStringLiteral("error")).toString());
        QVERIFY(repeat.isVisible());
        QVERIFY(repeat.findChild<QPushButton *>(QStringLiteral("exprTagCreate"))->isEnabled());
    }

    // A no-break space and a line separator in a tag's name are the expression's own: the
    // gateway stores the text as typed, so the expression reads that tag and no other.
    void anExpressionTagKeepsItsTextWhole()
    {
        // QTextDocument::toPlainText returns a no-break space as an ordinary blank and U+2028 as a
        // line break. Reading the edit that way would turn this path into the name of another tag,
        // which is why these two characters are the ones tested.
        const QString expression = QStringLiteral("{[DEFAULT]Plant/Line\u00A01\u2028Flow} * 2");
        ExpressionTagDialog dialog(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(dialog);
        dialog.findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("Spaced"));
        dialog.findChild<QComboBox *>(QStringLiteral("exprTagDataType"))->setCurrentIndex(4);
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))->setPlainText(expression);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("exprTagCreate")), Qt::LeftButton);
        // Waits for either outcome, the dialog closed or its status in error. A refusal then ends
        // the wait at once, and the next check prints the reason from the status label instead of
        // a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible() || dialog.findChild<QLabel *>(QStringLiteral("exprTagStatus"))
                                                                ->property("state")
                                                                .toString()
                                                            == QLatin1String("error"),
                                 kEditorWaitMs);
        QVERIFY2(dialog.result() == QDialog::Accepted,
                 qPrintable(dialog.findChild<QLabel *>(QStringLiteral("exprTagStatus"))->text()));
        // Read back from what the gateway stored, so the text is checked over the whole way: out
        // of the edit, through the request and into the project.
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Plant/Spaced")).value(QStringLiteral("expression")).toString(),
                 expression);
    }

    // While the gateway creates the tag, Escape and Cancel leave the dialog for the answer,
    // which closes it as created and lets the browser refresh.
    void anExpressionTagUnderWayKeepsTheDialog()
    {
        ModalDriver driver;
        // This answer is not meant to be used. Should Escape or Cancel bring up the discard
        // question, the driver would answer it and note it in its boxes, which the check further
        // down wants empty.
        driver.then(ModalDriver::press(QStringLiteral("Discard")));
        ExpressionTagDialog dialog(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(dialog);
        dialog.findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("HeldFlow"));
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))->setPlainText(QStringLiteral("1"));
        const QString create = QStringLiteral("POST /api/config/tags");
        m_proxy->reset();
        // The hold has to be in place before the click. The proxy counts a request when it arrives
        // and keeps back its answer, so a count of 1 below means the create is under way and still
        // unanswered.
        m_proxy->holdNextReplyTo(create);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("exprTagCreate")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(create), 1, kEditorWaitMs);

        QVERIFY(escapeLeavesItOpenWithCancelOff(dialog));
        QVERIFY2(driver.boxes.isEmpty(), qPrintable(driver.boxes.join(QLatin1Char('|'))));

        // Letting the reply go is what closes the dialog: it ends as Accepted with the created
        // path, although Escape and Cancel were tried in between.
        m_proxy->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createdPath(), QStringLiteral("[DEFAULT]Plant/HeldFlow"));
    }

    // Cancel with something typed asks "Discard changes?" without a loop of its own: Keep editing
    // leaves the dialog up, Discard closes it.
    void anExpressionTagsCancelAsksWithoutWaiting()
    {
        ExpressionTagDialog dialog(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(dialog);
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))->setPlainText(QStringLiteral("1"));
        // The question is answered twice in this test, each time by an answer queued just before
        // reject(). The driver notes both boxes, so the comparison at the end also shows that
        // "Keep editing" did not switch the question off.
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("Keep editing")));
        dialog.reject();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QVERIFY(dialog.isVisible());
        driver.then(ModalDriver::press(QStringLiteral("Discard")));
        dialog.reject();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), kEditorWaitMs);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        const QString asked = QStringLiteral("Discard changes?: You have unsaved changes. Discard them?");
        QCOMPARE(driver.boxes, (QStringList{asked, asked}));
        // The driver notes the thread's loop level as it answers each dialog. A dialog run with
        // exec() has an event loop of its own and would be answered one level deeper; waiting
        // through processEvents, as the QTRY macros do, adds no level.
        const int level = QThread::currentThread()->loopLevel();
        QCOMPARE(driver.loopLevels, (QList<int>{level, level}));
    }

    // The Functions… menu waits for nothing: a create begun while it is up keeps its expression,
    // a pick before that goes in at the cursor, and the dialog going takes the menu with it.
    void anExpressionTagsFunctionMenuWaitsForNothing()
    {
        // Held by a unique_ptr because the test destroys the dialog itself, while its menu is up
        // and its create unanswered.
        auto dialog = std::make_unique<ExpressionTagDialog>(m_client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"),
                                                            QStringList{});
        showUnderTest(*dialog);
        auto *expression = dialog->findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"));
        auto *functions = dialog->findChild<QPushButton *>(QStringLiteral("exprTagFunctions"));
        // The functions sit in submenus, one per group, so the first function is the first entry
        // of the first group's menu. Each step gives null when there is nothing there, for the
        // caller's QVERIFY.
        const auto firstFunction = [](QMenu *menu) {
            QMenu *group = menu->actions().value(0) ? menu->actions().at(0)->menu() : nullptr;
            return group ? group->actions().value(0) : nullptr;
        };
        QMenu *menu = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("exprTagFunctionMenu"));
        QVERIFY(menu);
        QAction *pick = firstFunction(menu);
        QVERIFY(pick);
        // Closed first and triggered after, the order in which QMenu handles a picked entry, so
        // the action has to work once its menu is hidden.
        menu->close();
        pick->trigger();
        const QString picked = expression->toPlainText();
        // The edit was empty before the pick, so a text ending in ")" means a whole function call
        // was put in.
        QVERIFY(picked.endsWith(QLatin1Char(')')));

        // Up while a create goes out: the pick changes nothing of what was sent. The plant holds
        // the name already, so the held create changes nothing when it is let go.
        dialog->findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("Flow"));
        expression->setPlainText(QStringLiteral("1"));
        // Watched through a QPointer, since the test later asks whether the menu was deleted along
        // with the dialog.
        QPointer<QMenu> up = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("exprTagFunctionMenu"));
        QVERIFY(up);
        const QString create = QStringLiteral("POST /api/config/tags");
        m_proxy->reset();
        m_proxy->holdNextReplyTo(create);
        dialog->findChild<QPushButton *>(QStringLiteral("exprTagCreate"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(create), 1, kEditorWaitMs);
        // Sending the create leaves the open menu alone; what changes is the effect of a pick. The
        // expression must stay "1", the text that went out.
        QVERIFY(up && up->isVisible());
        pick = firstFunction(up);
        QVERIFY(pick);
        up->close();
        pick->trigger();
        QCOMPARE(expression->toPlainText(), QStringLiteral("1"));

        // Opened a third time, with the create still held, so the dialog goes while both the menu
        // and the request are outstanding.
        up = menuLeftUpBy([functions] { functions->click(); }, QStringLiteral("exprTagFunctionMenu"));
        QVERIFY(up);
        dialog.reset();
        QVERIFY(!up);
        // Released after the dialog is gone, so the answer comes back with no dialog left to take
        // it.
        m_proxy->holdReplies(false);
    }

    // The window replacing its tag client drops the answer a create waits for: the dialog is
    // not left refusing to close.
    void anExpressionTagWhoseClientGoesFreesTheDialog()
    {
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("Discard")));
        // A client of its own, because this test destroys it while the shared panel goes on using
        // m_client. It gets the same long timeout, or the held create could end by itself before
        // the client goes.
        auto client = std::make_unique<KestorTagClient>(m_proxy->baseUrl(), m_gateway->token());
        client->setTransferTimeout(kHeldReplyTransferTimeoutMs);
        ExpressionTagDialog dialog(client.get(), QStringLiteral("DEFAULT"), QStringLiteral("Plant"), {});
        showUnderTest(dialog);
        // A name the plant holds already: the held create changes nothing when it is let go.
        dialog.findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("Flow"));
        dialog.findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))->setPlainText(QStringLiteral("1"));
        const QString create = QStringLiteral("POST /api/config/tags");
        m_proxy->reset();
        m_proxy->holdNextReplyTo(create);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("exprTagCreate")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(create), 1, kEditorWaitMs);
        // First the starting point: while the answer is awaited, the dialog refuses to close.
        QVERIFY(escapeLeavesItOpenWithCancelOff(dialog));

        QVERIFY(freedWhenItsClientGoes(dialog, client, QStringLiteral("exprTagStatus")));
        // No answer came, so nothing counts as created and the dialog names no path for a browser
        // to show.
        QVERIFY(dialog.createdPath().isEmpty());
        m_proxy->holdReplies(false);
    }

    // With KestorConfig as the one right, the menu entry still opens the dialog, but Create is off
    // and its tooltip gives the reason. The lock is thus found in the dialog and not in the menu.
    void locksExpressionTagsWithoutTheRight()
    {
        m_panel->setCapabilities({QStringLiteral("KestorConfig")}, true);
        ModalDriver driver;
        QString createTip;
        // Starts as true so that the check below also fails when the handler did not find a locked
        // button because it did not run.
        bool createEnabled = true;
        // The state is copied inside the handler, because the dialog is rejected there and may be
        // gone by the time the test reads the values.
        driver.then([&createTip, &createEnabled](QWidget *widget) {
            auto *create = widget->findChild<QPushButton *>(QStringLiteral("exprTagCreate"));
            createTip = create->toolTip();
            createEnabled = create->isEnabled();
            qobject_cast<QDialog *>(widget)->reject();
        });
        std::unique_ptr<QTreeWidgetItem> folder(commandRow(QStringLiteral("[DEFAULT]Plant"), false));
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(folder.get()));
        entryNamed(menu.get(), QStringLiteral("New expression tag here…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        QVERIFY(!createEnabled);
        QCOMPARE(createTip, QStringLiteral("Your role cannot change this setting."));
        // The rights are set back for the tests that follow, which share this panel.
        m_panel->setCapabilities(adminCapabilities().names, true);
    }

    // A long initial value quoted in the refusal is cut on its own, so the reason stays in view.
    void aLongInitialValueLeavesTheReasonInView_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        // The expected end begins with the quote that closes the value. Matching it shows that the
        // cut was made inside the quotation, before the closing quote.
        QTest::newRow("Boolean") << "Boolean" << "' is not true or false (1 or 0).";
        QTest::newRow("Integer") << "Integer" << "' is not a number of the type Integer.";
    }
    void aLongInitialValueLeavesTheReasonInView()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        m_proxy->reset();
        ModalDriver driver;
        // The prompts come in the order name, type, initial value, group. The value is judged
        // after the group has been chosen, so the refusal is the fifth dialog and takes the last
        // press.
        driver.then(ModalDriver::type(QStringLiteral("[DEFAULT]Plant/Long")))
            .then(pickItem(type))
            .then(ModalDriver::type(QString(600, u'x')))
            .then(chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("default")))
            .then(ModalDriver::press());
        // Called through the meta-object by its name, which reaches the slot whatever its access
        // in the panel.
        QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes.size(), 1);
        const QString shown = driver.boxes.first();
        // The typed value has 600 characters and the whole box must stay under 300. Since the
        // beginning and the reason are both required, the shortening can have happened nowhere but
        // in the quoted value.
        QVERIFY2(shown.startsWith(QStringLiteral("New tag: Initial value: 'xxx")) && shown.endsWith(reason), qPrintable(shown));
        QVERIFY2(shown.size() < 300, qPrintable(shown));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // A new tag starts in "default", the group a tag has when it names none, wherever the
    // gateway lists it; Return on the group prompt must not put it on another scan rate.
    void theNewTagGroupPromptStartsOnDefault()
    {
        // Saves the list and waits for the gateway's consent. A QTRY that fails inside a lambda
        // leaves the lambda, not the test; the failure is recorded all the same.
        const auto saveGroups = [this](const QJsonArray &groups) {
            bool saved = false;
            m_client->saveTagGroups(this, groups, false, [&](bool ok, const QStringList &, const QString &) { saved = ok; });
            QTRY_VERIFY_WITH_TIMEOUT(saved, kEditorWaitMs);
        };
        QJsonArray listed;
        m_client->fetchTagGroups(this, [&](bool ok, const QJsonArray &groups, const QString &) {
            if (ok)
                listed = groups;
        });
        QTRY_COMPARE_WITH_TIMEOUT(listed.size(), 2, kEditorWaitMs);
        // The two groups change places, so "default" is second. A prompt that just preselected its
        // first entry would now offer "Fast".
        const QJsonArray fastFirst{listed.at(1), listed.at(0)};
        saveGroups(fastFirst);
        // Setting the client again, even the same one, makes the panel read the groups anew; the
        // wait for the swapped names proves that the prompt below works from the new order.
        m_panel->setTagClient(m_client.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->knownGroupNames(), (QStringList{"Fast", "default"}), kEditorWaitMs);

        QString offered;
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("[DEFAULT]Plant/Fresh")))
            .then(pickItem(QStringLiteral("Float")))
            .then(ModalDriver::type(QStringLiteral("0")))
            .then([&](QWidget *widget) {
                // Reads what the combo offers without touching it. If the prompt had no such
                // combo, the text would stay empty and the comparison with "default" would fail.
                if (auto *combo = widget->findChild<QComboBox *>(QStringLiteral("newTagGroupCombo")))
                    offered = combo->currentText();
                // Rejected at the last prompt, so the tag Fresh is not made and no change request
                // goes out.
                if (auto *dialog = qobject_cast<QDialog *>(widget))
                    dialog->reject();
            });
        m_proxy->reset();
        QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(offered, QStringLiteral("default"));
        QVERIFY(changeRequests(*m_proxy).isEmpty());

        // The groups go back to their first order, on the gateway and in the panel, for the tests
        // after this one.
        saveGroups(listed);
        m_panel->setTagClient(m_client.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->knownGroupNames(), (QStringList{"default", "Fast"}), kEditorWaitMs);
    }

    // Makes a Boolean tag in a group, tries one with a value that is refused, and makes a folder.
    // Plant/Running and Spare remain on the gateway.
    void createsTagsAndFolders()
    {
        ModalDriver driver;
        // A Boolean typed "True" starts true; "yes" is refused before anything is sent.
        driver.then(ModalDriver::type(QStringLiteral("[DEFAULT]Plant/Running")))
            .then(pickItem(QStringLiteral("Boolean")))
            .then(ModalDriver::type(QStringLiteral("True")))
            .then(chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("Fast")));
        QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
        // The tag and its group are set by two requests, one after the other. Waiting for the tag
        // alone could read it between the two, so the wait also asks for the tagGroup field.
        QTRY_VERIFY_WITH_TIMEOUT(!storedTag(*m_gateway, QStringLiteral("Plant/Running")).isEmpty()
                                     && storedTag(*m_gateway, QStringLiteral("Plant/Running")).contains(QStringLiteral("tagGroup")),
                                 kEditorWaitMs);
        const QJsonObject running = storedTag(*m_gateway, QStringLiteral("Plant/Running"));
        // Stored as the JSON value true and not as the text "True" that was typed.
        QCOMPARE(running.value(QStringLiteral("initialValue")), QJsonValue(true));
        // The new tag is the current row, its folder opened.
        QTRY_COMPARE_WITH_TIMEOUT(currentTagPath(), QStringLiteral("[DEFAULT]Plant/Running"), kEditorWaitMs);
        QCOMPARE(running.value(QStringLiteral("tagGroup")).toString(), QStringLiteral("Fast"));

        // Counted afresh from here, so the check that nothing was changed is not disturbed by the
        // requests that made Plant/Running.
        m_proxy->reset();
        driver.then(ModalDriver::type(QStringLiteral("Bad")))
            .then(pickItem(QStringLiteral("Boolean")))
            .then(ModalDriver::type(QStringLiteral("yes")))
            .then(chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("default")))
            .then(ModalDriver::press());
        QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        // last() is used because this driver serves the whole test and its list of boxes keeps
        // growing.
        QCOMPARE(driver.boxes.last(), QStringLiteral("New tag: Initial value: 'yes' is not true or false (1 or 0)."));
        QVERIFY(changeRequests(*m_proxy).isEmpty());

        // With no row current, a new folder goes to the provider's top.
        m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"))->setCurrentItem(nullptr);
        driver.then(ModalDriver::type(QStringLiteral("Spare")));
        QMetaObject::invokeMethod(m_panel.get(), "onNewFolderClicked");
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->count(QStringLiteral("POST /api/tags")) == 1, kEditorWaitMs);
        // A folder is made through the same route as a tag, with "Folder" as its data type and the
        // provider given apart from the path.
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/tags"))).object(),
                 QJsonDocument::fromJson(R"({"provider": "DEFAULT", "path": "Spare", "dataType": "Folder"})").object());
    }

    // New folder asks without a loop of its own, and an answer given after the window swapped
    // the gateway's client under it is dropped, not sent to the other gateway.
    void theNewFolderPromptWaitsForNothing()
    {
        m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"))->setCurrentItem(nullptr);
        const int level = QThread::currentThread()->loopLevel();
        m_proxy->reset();
        {
            // This driver ends with the block, so that the next prompt is left to the test, which
            // answers it by hand at a moment of its choosing.
            ModalDriver driver;
            driver.then(ModalDriver::type(QStringLiteral("Spare5")));
            QMetaObject::invokeMethod(m_panel.get(), "onNewFolderClicked");
            QTRY_VERIFY_WITH_TIMEOUT(m_proxy->count(QStringLiteral("POST /api/tags")) == 1, kEditorWaitMs);
            QCOMPARE(driver.loopLevels, QList<int>{level});
        }
        QMetaObject::invokeMethod(m_panel.get(), "onNewFolderClicked");
        // Looked up right after the call and already visible, which is possible because the
        // command returns while its prompt is up.
        auto *prompt = m_panel->findChild<QInputDialog *>(QStringLiteral("newTagFolderDialog"));
        QVERIFY(prompt && prompt->isVisible());
        // The other client goes through the same proxy, so a request sent by mistake on either
        // client would be counted.
        KestorTagClient other(m_proxy->baseUrl(), m_gateway->token());
        m_panel->setTagClient(&other);
        // Declared after the other client and therefore run before that client is destroyed: the
        // panel is back on m_client by the time the pointer it held becomes invalid, also when a
        // check fails.
        const auto restore = qScopeGuard([this] { m_panel->setTagClient(m_client.get()); });
        prompt->setTextValue(QStringLiteral("Spare6"));
        prompt->accept();
        // The next folder asked on the client now in place is the only one made after it.
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Spare7")));
        QMetaObject::invokeMethod(m_panel.get(), "onNewFolderClicked");
        // Spare5 was the first folder and Spare7 must be the second. Had Spare6 been sent as well,
        // either the count would pass 2 or the last body would name Spare6.
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->count(QStringLiteral("POST /api/tags")) >= 2, kEditorWaitMs);
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/tags")), 2);
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/tags"))).object().value("path"),
                 QJsonValue(QStringLiteral("Spare7")));
    }

    // New tag's four prompts and its refusal are each answered at the test's own loop level;
    // once the window swaps the gateway's client, the prompts still to come are not asked.
    void theNewTagPromptsWaitForNothing()
    {
        const int level = QThread::currentThread()->loopLevel();
        m_proxy->reset();
        {
            ModalDriver driver;
            // Four prompts and the refusal make five dialogs, hence five equal levels in the
            // comparison below. The value "yes" is what brings up the fifth without anything being
            // sent.
            driver.then(ModalDriver::type(QStringLiteral("Bad")))
                .then(pickItem(QStringLiteral("Boolean")))
                .then(ModalDriver::type(QStringLiteral("yes")))
                .then(chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("default")))
                .then(ModalDriver::press());
            QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            QCOMPARE(driver.loopLevels, QList<int>(5, level));
            QCOMPARE(driver.boxes, QStringList{QStringLiteral("New tag: Initial value: 'yes' is not true or false (1 or 0).")});
        }
        QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked");
        auto *name = m_panel->findChild<QInputDialog *>(QStringLiteral("newTagNameDialog"));
        QVERIFY(name && name->isVisible());
        KestorTagClient other(m_proxy->baseUrl(), m_gateway->token());
        m_panel->setTagClient(&other);
        const auto restore = qScopeGuard([this] { m_panel->setTagClient(m_client.get()); });
        name->setTextValue(QStringLiteral("Spare8"));
        name->accept();
        // The next prompt would open as the name is accepted, so its absence can be checked at
        // once; a prompt opened later would still have to send something, which the next check
        // covers.
        QVERIFY(!m_panel->findChild<QInputDialog *>(QStringLiteral("newTagTypeDialog")));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // Renames a tag, then a folder, then puts the renamed folder's parent into a group. The
    // signals are checked because the rest of the project follows them: tagRenamed for a single
    // tag, tagPrefixRenamed once for a folder and what lies below it.
    void renamesAndAssigns()
    {
        ModalDriver driver;
        QSignalSpy renamed(m_panel.get(), &TagBrowserPanel::tagRenamed);
        QSignalSpy prefixRenamed(m_panel.get(), &TagBrowserPanel::tagPrefixRenamed);
        std::unique_ptr<QTreeWidgetItem> tally(commandRow(QStringLiteral("[DEFAULT]Tally"), true));
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(tally.get()));
        // The slash makes the name invalid, and this is told in a box before a request is made;
        // the second answer closes that box.
        driver.then(ModalDriver::type(QStringLiteral("Tal/ly"))).then(ModalDriver::press());
        entryNamed(menu.get(), QStringLiteral("Rename tag…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes.last(), QStringLiteral("Rename tag: Tag names cannot contain '[', ']' or '/'."));
        // A full path may be typed in place of a bare name. The result is "[DEFAULT]Tally2" and
        // not a path with the provider in it twice. The same menu entry serves for the second
        // attempt.
        driver.then(ModalDriver::type(QStringLiteral("[DEFAULT]Tally2")));
        entryNamed(menu.get(), QStringLiteral("Rename tag…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(renamed.count(), 1, kEditorWaitMs);
        QCOMPARE(renamed.at(0), (QVariantList{QStringLiteral("[DEFAULT]Tally"), QStringLiteral("[DEFAULT]Tally2")}));
        QCOMPARE(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/") + encodedTagPath("[DEFAULT]Tally2")).status, 200);
        // The row of the renamed tag becomes current again under its new path, once the tree has
        // read the change.
        QTRY_COMPARE_WITH_TIMEOUT(currentTagPath(), QStringLiteral("[DEFAULT]Tally2"), kEditorWaitMs);

        std::unique_ptr<QTreeWidgetItem> line(commandRow(QStringLiteral("[DEFAULT]Area/Line"), false));
        driver.then(ModalDriver::type(QStringLiteral("Belt")));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(line.get())).get(), QStringLiteral("Rename folder…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(prefixRenamed.count(), 1, kEditorWaitMs);
        QCOMPARE(prefixRenamed.at(0), (QVariantList{QStringLiteral("[DEFAULT]Area/Line"), QStringLiteral("[DEFAULT]Area/Belt"), false}));

        // A subtree goes to a group in one request, after one question, and only the tags under it.
        std::unique_ptr<QTreeWidgetItem> area(commandRow(QStringLiteral("[DEFAULT]Area"), false));
        std::unique_ptr<QMenu> areaMenu(m_panel->tagsContextMenu(area.get()));
        m_proxy->reset();
        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        // The first entryNamed finds the submenu's action and the second one the group inside it.
        entryNamed(entryNamed(areaMenu.get(), QStringLiteral("Assign subtree to group"))->menu(), QStringLiteral("Fast"))->trigger();
        // The request being counted does not yet mean it was carried out, so the stored tag is
        // waited for as well.
        QTRY_VERIFY_WITH_TIMEOUT(m_proxy->count(QStringLiteral("POST /api/config/tag-groups/assign")) == 1, kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(storedTag(*m_gateway, QStringLiteral("Area/Flow")).value(QStringLiteral("tagGroup"))
                                     == QLatin1String("Fast"),
                                 kEditorWaitMs);
        const QJsonArray paths = QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("POST /api/config/tag-groups/assign")))
                                     .object()
                                     .value(QStringLiteral("paths"))
                                     .toArray();
        // Both a tag directly in the folder and one two levels down are sent; Area/Belt/Temp also
        // shows that the paths are read from the gateway after the rename of Line to Belt.
        QVERIFY(paths.contains(QStringLiteral("[DEFAULT]Area/Flow")));
        QVERIFY(paths.contains(QStringLiteral("[DEFAULT]Area/Belt/Temp")));
        // The slash at the end of the prefix matters: with it, a tag of a neighbouring folder such
        // as "[DEFAULT]Area2" would fail this check.
        for (const QJsonValue &p : paths)
            QVERIFY2(p.toString().startsWith(QLatin1String("[DEFAULT]Area/")), qPrintable(p.toString()));
    }

    // A search lists folders among its matches, each with the tag's menu; renaming one there moves
    // every tag below it, and the project's references to them must follow as for a folder.
    void aFolderRenamedFromASearchTakesItsTagsReferences()
    {
        QVERIFY(createTags({{"Silo", "Folder"}, {"Silo/Temp", "Float"}}));
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        auto *filter = m_panel->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        // Empties the filter when a check fails on the way, so the next test does not begin with
        // search results in the tree.
        const auto cleared = qScopeGuard([filter] { filter->clear(); });
        filter->setText(QStringLiteral("Silo"));
        // Matches are listed under their full path, while the browse tree shows the last part of
        // it. The text of a row therefore also tells which of the two the tree is showing.
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("[DEFAULT]Silo")), kEditorWaitMs);
        QSignalSpy renamed(m_panel.get(), &TagBrowserPanel::tagRenamed);
        QSignalSpy prefixRenamed(m_panel.get(), &TagBrowserPanel::tagPrefixRenamed);
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("Bin")));
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(rowNamed(tree, QStringLiteral("[DEFAULT]Silo"))));
        // The entry says "tag", but the row is a folder. What decides the signal is what the path
        // is on the gateway: one prefix rename and no tag rename.
        entryNamed(menu.get(), QStringLiteral("Rename tag…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(prefixRenamed.count(), 1, kEditorWaitMs);
        QCOMPARE(prefixRenamed.at(0), (QVariantList{QStringLiteral("[DEFAULT]Silo"), QStringLiteral("[DEFAULT]Bin"), false}));
        QCOMPARE(renamed.count(), 0);
        // The tag below answers under the new folder name, so the rename did move the contents.
        QCOMPARE(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/tags/") + encodedTagPath("[DEFAULT]Bin/Temp")).status,
                 200);
        backToBrowsing();
    }

    // A command on a search's matches shows the search again with what the gateway now holds: not
    // the deleted tag still listed, nor the browse tree under the filter's text.
    void aCommandOnSearchResultsSearchesAgain()
    {
        QVERIFY(createTags({{"Kiln", "Folder"}, {"Kiln/A", "Float"}, {"Kiln/B", "Float"}, {"KilnTop", "Float"}}));
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        auto *filter = m_panel->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        const auto cleared = qScopeGuard([filter] { filter->clear(); });
        filter->setText(QStringLiteral("Kiln"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("[DEFAULT]Kiln/A")) && rowNamed(tree, QStringLiteral("[DEFAULT]KilnTop")),
                                 kEditorWaitMs);
        const QStringList before{QStringLiteral("[DEFAULT]Kiln"), QStringLiteral("[DEFAULT]Kiln/A"),
                                 QStringLiteral("[DEFAULT]Kiln/B"), QStringLiteral("[DEFAULT]KilnTop")};
        // Collects the top-level rows, which is where a search puts its matches, whether folder or
        // tag. Sorting makes the comparison independent of the order in which the gateway lists
        // them.
        const auto shown = [tree] {
            QStringList rows;
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                rows << tree->topLevelItem(i)->text(0);
            rows.sort();
            return rows;
        };
        QCOMPARE(shown(), before);
        ModalDriver driver;
        // A tag inside a folder, then one at the top, whose folder is the whole provider.
        for (const QString &gone : {QStringLiteral("[DEFAULT]Kiln/A"), QStringLiteral("[DEFAULT]KilnTop")}) {
            // One "Yes" is queued per deletion, since each asks its question anew. The menu is
            // also made anew from the row found in the current results, because the rows of the
            // previous search are gone.
            driver.then(ModalDriver::press(QStringLiteral("Yes")));
            std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(rowNamed(tree, gone)));
            entryNamed(menu.get(), QStringLiteral("Delete tag…"))->trigger();
            // Both conditions are needed: an emptied tree would already satisfy the first, and
            // Kiln/B being there shows that the new results have arrived.
            QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(tree, gone) && rowNamed(tree, QStringLiteral("[DEFAULT]Kiln/B")), kEditorWaitMs);
            QVERIFY(m_panel->searchMode());
            // "Area" is the text of a browse row; finding it would mean the browse tree had been
            // loaded while the filter still holds a text.
            QVERIFY(!rowNamed(tree, QStringLiteral("Area")));
        }
        QCOMPARE(shown(), (QStringList{QStringLiteral("[DEFAULT]Kiln"), QStringLiteral("[DEFAULT]Kiln/B")}));
        backToBrowsing();
    }

    // Each command on the matches searches the same text again; the older answer, come last, must
    // not put back a tag deleted since.
    void anOlderSearchAnswerLeavesTheNewerShown()
    {
        QVERIFY(createTags({{"OvenA", "Float"}, {"OvenB", "Float"}, {"OvenC", "Float"}}));
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        auto *filter = m_panel->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        // The held reply is let go before the filter is emptied, so a failed check leaves neither
        // a waiting search nor a filter text behind.
        const auto cleared = qScopeGuard([this, filter] {
            m_proxy->holdReplies(false);
            filter->clear();
        });
        filter->setText(QStringLiteral("Oven"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("[DEFAULT]OvenA")) && rowNamed(tree, QStringLiteral("[DEFAULT]OvenC")),
                                 kEditorWaitMs);
        const QString search = QStringLiteral("GET /api/tags/search");
        // The searches so far are taken as the starting count, so the wait below looks for exactly
        // one more.
        const int searches = m_proxy->count(search);
        ModalDriver driver;
        // Both deletions ask their question, so two answers are queued at the start.
        driver.then(ModalDriver::press(QStringLiteral("Yes"))).then(ModalDriver::press(QStringLiteral("Yes")));
        // The search after the first delete is answered last, still listing OvenB.
        m_proxy->holdNextReplyTo(search);
        std::unique_ptr<QMenu> first(m_panel->tagsContextMenu(rowNamed(tree, QStringLiteral("[DEFAULT]OvenA"))));
        entryNamed(first.get(), QStringLiteral("Delete tag…"))->trigger();
        // Once the search after the first deletion is out, the hold is used up. The search after
        // the second deletion passes freely and overtakes it.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(search), searches + 1, kEditorWaitMs);
        // The held search has not been answered, so the tree still shows the earlier matches and
        // OvenB has a row to open the menu on.
        std::unique_ptr<QMenu> second(m_panel->tagsContextMenu(rowNamed(tree, QStringLiteral("[DEFAULT]OvenB"))));
        entryNamed(second.get(), QStringLiteral("Delete tag…"))->trigger();
        // This is the newer answer: A and B are gone and C is there, while the older answer still
        // waits at the proxy with B in it.
        QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(tree, QStringLiteral("[DEFAULT]OvenA")) && !rowNamed(tree, QStringLiteral("[DEFAULT]OvenB"))
                                     && rowNamed(tree, QStringLiteral("[DEFAULT]OvenC")),
                                 kEditorWaitMs);

        auto *network = m_client->findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        // The reply is gone once handled: its path is read as it finishes.
        bool heldFinished = false;
        // The manager's finished signal is watched because it tells when the held search is really
        // over. Just releasing the hold and checking at once would pass before the old answer had
        // come in.
        const QMetaObject::Connection watch
            = connect(network, &QNetworkAccessManager::finished, this, [&heldFinished](QNetworkReply *reply) {
                  heldFinished = heldFinished || reply->url().path() == QLatin1String("/api/tags/search");
              });
        const auto unwatched = qScopeGuard([watch] { QObject::disconnect(watch); });
        m_proxy->holdReplies(false);
        QTRY_VERIFY_WITH_TIMEOUT(heldFinished, kEditorWaitMs);
        // Read answers are handled in the order they came: this one's handler runs after the held search's.
        bool after = false;
        // A read sent after the held search has ended serves as a marker. When its callback runs,
        // the older answer has had its turn and any row it put back would be there.
        m_client->fetchProviders(m_panel.get(), [&after](bool, const QStringList &, const QString &) { after = true; });
        QTRY_VERIFY_WITH_TIMEOUT(after, kEditorWaitMs);
        // Carries out what those answers may have posted for later, so that the two checks below
        // see the final state of the tree.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!rowNamed(tree, QStringLiteral("[DEFAULT]OvenB")));
        QVERIFY(rowNamed(tree, QStringLiteral("[DEFAULT]OvenC")));
        backToBrowsing();
    }

    // A tag renamed among the matches is the current row of the search shown again; the browse
    // tree, once the filter is emptied, does not open down to it.
    void aTagRenamedFromASearchIsTheCurrentMatch()
    {
        QVERIFY(createTags({{"Vat", "Folder"}, {"Vat/Level", "Float"}}));
        auto *tree = qobject_cast<LazyTagTree *>(m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree")));
        QVERIFY(tree);
        auto *filter = m_panel->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"));
        const auto cleared = qScopeGuard([filter] { filter->clear(); });
        filter->setText(QStringLiteral("Vat"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("[DEFAULT]Vat/Level")), kEditorWaitMs);
        ModalDriver driver;
        driver.then(ModalDriver::type(QStringLiteral("VatDepth")));
        // The menu is made on a row of the search results, and the rename makes the panel search
        // again; the row may be replaced while the menu object lives on.
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(rowNamed(tree, QStringLiteral("[DEFAULT]Vat/Level"))));
        entryNamed(menu.get(), QStringLiteral("Rename tag…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("[DEFAULT]Vat/VatDepth")), kEditorWaitMs);
        QCOMPARE(currentTagPath(), QStringLiteral("[DEFAULT]Vat/VatDepth"));
        // A path still pending would be opened in the browse tree as soon as the filter is
        // emptied. It is empty because the row was already selected among the matches.
        QCOMPARE(tree->pendingSelection(), QString());
        backToBrowsing();
    }

    // Saving the groups makes the whole tree load again. The current tag must be found once more
    // by its path, since the row that was current has been replaced.
    void savedTagGroupsKeepTheCurrentTag()
    {
        auto *tree = qobject_cast<LazyTagTree *>(m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree")));
        QVERIFY(tree);
        // The tree loads folders as they are opened, so the row for Pump/Speed does not exist
        // until the path has been revealed and its folder read.
        tree->revealPath(QStringLiteral("[DEFAULT]Pump"));
        QTreeWidgetItem *speed = nullptr;
        // The assignment sits inside the condition, so each round of the wait looks the row up
        // again and the last one found is kept.
        QTRY_VERIFY_WITH_TIMEOUT((speed = tree->findByNodePath(QStringLiteral("[DEFAULT]Pump/Speed"))), kEditorWaitMs);
        tree->setCurrentItem(speed);
        ModalDriver driver;
        driver.then([](QWidget *modal) {
            auto *save = modal->findChild<QPushButton *>(QStringLiteral("tagGroupSave"));
            QVERIFY(save);
            // The dialog reads the groups before Save comes on, and a click on a disabled button
            // does nothing, so the handler waits for it.
            QVERIFY(QTest::qWaitFor([save] { return save->isEnabled(); }, kEditorWaitMs));
            save->click();
        });
        // Set up before the menu entry is triggered, or a reload that finishes early could be
        // missed. After the reload the test goes by path and no longer touches the old row.
        QSignalSpy reloaded(qobject_cast<LazyTagTree *>(tree), &LazyTagTree::rootBrowseFinished);
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(speed));
        entryNamed(menu.get(), QStringLiteral("Tag groups…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), kEditorWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(currentTagPath(), QStringLiteral("[DEFAULT]Pump/Speed"), kEditorWaitMs);
        // Pump/Mode names the group Ghost, which the list never held: the save neither asks about
        // it nor moves it.
        QCOMPARE(driver.boxes, QStringList());
        // Storing the group list leaves a tag's own entry alone, even where it names a group that
        // the list does not have.
        QCOMPARE(storedTag(*m_gateway, QStringLiteral("Pump/Mode")).value(QStringLiteral("tagGroup")).toString(),
                 QStringLiteral("Ghost"));
    }

    // The expression tag made from a folder's menu shows in that folder as soon as it is created.
    void aNewExpressionTagShowsInItsFolder()
    {
        auto *tree = qobject_cast<LazyTagTree *>(m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree")));
        QVERIFY(tree);
        tree->revealPath(QStringLiteral("[DEFAULT]Pump"));
        QTreeWidgetItem *pump = nullptr;
        // Waits for a tag inside Pump and not for the folder alone, so the folder is known to be
        // loaded before the new tag is added to it.
        QTRY_VERIFY_WITH_TIMEOUT((pump = tree->findByNodePath(QStringLiteral("[DEFAULT]Pump")))
                                     && tree->findByNodePath(QStringLiteral("[DEFAULT]Pump/Speed")),
                                 kEditorWaitMs);
        ModalDriver driver;
        // Fills in and creates from the handler, while the dialog is up; the rest is the panel's
        // work of showing the new row.
        driver.then([](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("exprTagName"))->setText(QStringLiteral("SpeedTwice"));
            modal->findChild<QPlainTextEdit *>(QStringLiteral("exprTagExpression"))
                ->setPlainText(QStringLiteral("{[DEFAULT]Pump/Speed} * 2"));
            modal->findChild<QPushButton *>(QStringLiteral("exprTagCreate"))->click();
        });
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(pump));
        entryNamed(menu.get(), QStringLiteral("New expression tag here…"))->trigger();
        // The tests after count the folder's tags, this one failing or not.
        const auto drop = qScopeGuard([this] {
            // deletesOnlyWhatTheQuestionNames expects a question about 2 items under Pump, Mode
            // and Speed. A SpeedTwice left behind would make it 3, so the answer to the deletion
            // is checked too.
            QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/tags/") + encodedTagPath(QStringLiteral("[DEFAULT]Pump/SpeedTwice")))
                         .status,
                     200);
        });
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(tree->findByNodePath(QStringLiteral("[DEFAULT]Pump/SpeedTwice")), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList());
    }

    // Refreshing replaces all rows, so the current folder has to be restored by its path, one
    // level down, after the folder above it has been read again.
    void aRefreshKeepsTheCurrentFolder()
    {
        auto *tree = qobject_cast<LazyTagTree *>(m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree")));
        QVERIFY(tree);
        // A folder inside a folder (Area's subfolder, whatever the tests before named it).
        tree->revealPath(QStringLiteral("[DEFAULT]Area"));
        // Gives the first child that is a folder with a path. The check for a path leaves out the
        // "Loading…" line, which is no tag either. The lookup starts from the tree each time, so
        // it can be repeated after rows were replaced.
        const auto subfolder = [tree]() -> QTreeWidgetItem * {
            QTreeWidgetItem *area = tree->findByNodePath(QStringLiteral("[DEFAULT]Area"));
            for (int i = 0; area && i < area->childCount(); ++i)
                if (QTreeWidgetItem *child = area->child(i); !child->data(0, LazyTagTree::IsTagRole).toBool()
                                                            && !child->data(0, LazyTagTree::NodePathRole).toString().isEmpty())
                    return child;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(subfolder(), kEditorWaitMs);
        // The path is kept as text because the item itself does not survive the refresh.
        const QString folderPath = subfolder()->data(0, LazyTagTree::NodePathRole).toString();
        tree->setCurrentItem(subfolder());
        // As after a new instance or a saved definition: the whole tree is made anew.
        QSignalSpy reloaded(tree, &LazyTagTree::rootBrowseFinished);
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), kEditorWaitMs);
        // Reads the current row's path, or an empty text when no row is current, which is a state
        // the tree passes through during the reload.
        const auto currentNode = [tree] {
            const QTreeWidgetItem *row = tree->currentItem();
            return row ? row->data(0, LazyTagTree::NodePathRole).toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(currentNode(), folderPath, kEditorWaitMs);
        // The next Menu key acts on that folder.
        std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(tree->currentItem()));
        // The menu for the restored row is a folder's menu, so the row came back with its roles
        // and not merely with its text.
        QVERIFY(entryNamed(menu.get(), QStringLiteral("Rename folder…")));
    }

    // Makes a tag that shares the path of the folder Pump, answers the question once with "No" and
    // then deletes an ordinary tag with "Yes". The two questions differ by the list of what goes
    // along.
    void deletesOnlyWhatTheQuestionNames()
    {
        // A tag may share its path with a folder of other tags; deleting it takes them along.
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags"),
                                 QJsonObject{{QStringLiteral("provider"), QStringLiteral("DEFAULT")},
                                             {QStringLiteral("path"), QStringLiteral("Pump")},
                                             {QStringLiteral("dataType"), QStringLiteral("Float")},
                                             {QStringLiteral("value"), 1}})
                     .status,
                 200);
        // A checksum of the project file taken before the question; equal afterwards, it shows
        // that "No" left the stored project untouched, beyond the fact that no request was sent.
        const QByteArray before = projectFileSha(*m_gateway);
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("No")));
        m_proxy->reset();
        std::unique_ptr<QTreeWidgetItem> pump(commandRow(QStringLiteral("[DEFAULT]Pump"), true));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(pump.get())).get(), QStringLiteral("Delete tag…"))->trigger();
        // The question comes after the panel has read what lies under the path, so the box has to
        // be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Delete tag: Delete tag '[DEFAULT]Pump'?\n\n'[DEFAULT]Pump' is also the folder "
                                                    "of 2 item(s), which are deleted with it:\n\n[DEFAULT]Pump/Mode\n"
                                                    "[DEFAULT]Pump/Speed"));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
        QCOMPARE(projectFileSha(*m_gateway), before);

        // A plain tag: the usual question, and only that tag goes.
        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        std::unique_ptr<QTreeWidgetItem> level(commandRow(QStringLiteral("[DEFAULT]Plant/Level"), true));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(level.get())).get(), QStringLiteral("Delete tag…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(storedTag(*m_gateway, QStringLiteral("Plant/Level")).isEmpty(), kEditorWaitMs);
        QCOMPARE(driver.boxes.at(1), QStringLiteral("Delete tag: Delete tag '[DEFAULT]Plant/Level'?"));
        // Exactly one deletion since the reset, sent with its path as a single encoded segment:
        // "[", "]" and "/" become %5B, %5D and %2F.
        QCOMPARE(changeRequests(*m_proxy), QStringList{QStringLiteral("DELETE /api/tags/%5BDEFAULT%5DPlant%2FLevel")});
        // Tank/Level has the same last name as the deleted Plant/Level and is still there with its
        // alarms, so the deletion went by the full path.
        QVERIFY(storedTag(*m_gateway, QStringLiteral("Tank/Level")).contains(QStringLiteral("alarms")));
        QVERIFY(!storedTag(*m_gateway, QStringLiteral("Pump/Speed")).isEmpty());
    }

    // A provider that another project open in the designer declares (the open one's parent) keeps its
    // tags in that project: nothing is sent, and the box says where they change.
    void leavesTheTagsOfAnotherProjectAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("tag");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("box");
        // The same explanation ends each of the four boxes; the rows differ in the command, in the
        // path and in whether the row is a tag or a folder.
        const QString why = QStringLiteral("provider 'PLANTTAGS' belongs to project 'Parent', whose tags change only when "
                                           "that project is saved. Open project 'Parent' to change them.");
        QTest::newRow("rename tag") << "[PLANTTAGS]Line/Flow" << true << "Rename tag…"
                                    << "Rename tag: '[PLANTTAGS]Line/Flow' was not renamed: " + why;
        QTest::newRow("rename folder") << "[PLANTTAGS]Line" << false << "Rename folder…"
                                       << "Rename folder: '[PLANTTAGS]Line' was not renamed: " + why;
        QTest::newRow("delete tag") << "[PLANTTAGS]Line/Flow" << true << "Delete tag…"
                                    << "Delete tag: '[PLANTTAGS]Line/Flow' was not deleted: " + why;
        QTest::newRow("delete folder") << "[PLANTTAGS]Line" << false << "Delete folder…"
                                       << "Delete folder: '[PLANTTAGS]Line' was not deleted: " + why;
    }
    void leavesTheTagsOfAnotherProjectAlone()
    {
        QFETCH(QString, path);
        QFETCH(bool, tag);
        QFETCH(QString, entry);
        QFETCH(QString, box);
        // Stands in for the window's knowledge of open projects: PLANTTAGS belongs to the project
        // Parent, and any other provider gets an empty owner, which leaves its commands as usual.
        m_panel->setProviderOwnerLookup([](const QString &provider) {
            return provider == QLatin1String("PLANTTAGS") ? ProviderOwner{QStringLiteral("Parent"), false} : ProviderOwner{};
        });
        const auto reset = qScopeGuard([this] { m_panel->setProviderOwnerLookup({}); });
        m_proxy->reset();
        ModalDriver driver;
        // A rename asks for the new name before it is refused, so it needs one answer more. A
        // deletion goes to the box directly, without the question whether to delete.
        if (entry.startsWith(QLatin1String("Rename")))
            driver.then(ModalDriver::type(QStringLiteral("Rate")));
        driver.then(ModalDriver::press());
        std::unique_ptr<QTreeWidgetItem> row(commandRow(path, tag));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(row.get())).get(), entry)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList{box});
        // One dialog for a deletion and two for a rename, so the expected list is made as long as
        // the one recorded.
        QCOMPARE(driver.loopLevels, QList<int>(driver.loopLevels.size(), QThread::currentThread()->loopLevel()));
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // Cell is made twice over: as the folder that holds the instance Motor2 and as a tag of its
    // own. Deleting the tag takes the folder's contents along, and the question has to name the
    // instance with its definition.
    void namesTheInstancesThatGoWithATag()
    {
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts/instances"),
                                 QJsonObject{{QStringLiteral("path"), QStringLiteral("[DEFAULT]Cell/Motor2")},
                                             {QStringLiteral("udtType"), QStringLiteral("Motor")}})
                     .status,
                 200);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags"),
                                 QJsonObject{{QStringLiteral("provider"), QStringLiteral("DEFAULT")},
                                             {QStringLiteral("path"), QStringLiteral("Cell")},
                                             {QStringLiteral("dataType"), QStringLiteral("Float")}})
                     .status,
                 200);
        ModalDriver driver;
        driver.then(ModalDriver::press(QStringLiteral("Yes")));
        std::unique_ptr<QTreeWidgetItem> cell(commandRow(QStringLiteral("[DEFAULT]Cell"), true));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(cell.get())).get(), QStringLiteral("Delete tag…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, kEditorWaitMs);
        QCOMPARE(driver.boxes.at(0), QStringLiteral("Delete tag: Delete tag '[DEFAULT]Cell'?\n\n'[DEFAULT]Cell' is also the folder "
                                                    "of 1 item(s), which are deleted with it:\n\n"
                                                    "[DEFAULT]Cell/Motor2 (UDT instance of Motor)"));
        // The instance goes with its record, so it does not come back on restart.
        QTRY_VERIFY_WITH_TIMEOUT(!projectFileBytes(*m_gateway).contains("Cell/Motor2"), kEditorWaitMs);
    }

    // The three answers follow one edit: the first editor changes name and members, the box tells
    // the refusal, and the editor that comes back is read and applied under the old name.
    void aRefusedDefinitionEditComesBackWithTheEdits()
    {
        // The gateway keeps a definition's name; the engineer renamed Motor and added a member.
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTreeWidgetItem *motor = udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).value(0);
        QVERIFY(motor);
        QString reopenedName;
        QStringList reopenedMembers;
        ModalDriver driver;
        driver
            .then(onceLoaded([](QWidget *editor) {
                editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->setText(QStringLiteral("Drive"));
                // Adds a third member to Speed and Running. It is given the name "member3" by the
                // editor, which is the text looked for later.
                QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("udtEditor_add")), Qt::LeftButton);
                QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply")), Qt::LeftButton);
            }))
            .then(ModalDriver::press())
            .then(onceLoaded([&reopenedName, &reopenedMembers](QWidget *editor) {
                auto *name = editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"));
                reopenedName = name->text();
                reopenedMembers = memberNames(editor);
                // With the name Motor restored the gateway takes the update, so the edit ends as a
                // saved one and the definition keeps its third member.
                name->setText(QStringLiteral("Motor"));
                QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply")), Qt::LeftButton);
            }));
        entryNamed(std::unique_ptr<QMenu>(m_panel->udtContextMenu(motor)).get(), QStringLiteral("Edit definition…"))->trigger();
        // settled() and not drained(), because the last answer is an editor that may still be
        // reading when the driver hands it over.
        QTRY_VERIFY_WITH_TIMEOUT(settled(driver), kEditorWaitMs);
        // The driver notes a box as "title: text"; the part before the first colon is the title.
        QCOMPARE(driver.boxes.value(0).section(QLatin1Char(':'), 0, 0), QStringLiteral("Update failed"));
        // Told from the update's answer without a loop of its own.
        QCOMPARE(driver.loopLevels.value(1), QThread::currentThread()->loopLevel());
        QCOMPARE(reopenedName, QStringLiteral("Drive"));
        // The third member is still in the editor that came back, so the refused edits were
        // carried over and not read afresh from the gateway.
        QCOMPARE(reopenedMembers, (QStringList{"Speed", "Running", "member3"}));
        // Applied again under its own name, the added member reaches the gateway.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Motor"))
                                      .json()
                                      .value(QStringLiteral("members"))
                                      .toArray()
                                      .size(),
                                  3, kEditorWaitMs);
    }

    // While the definition is read only the buttons can take the focus; once it is in, the members
    // table has it, not Validate.
    void anEditedDefinitionOpensOnItsMembers()
    {
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        // True when no request of the client is unfinished. The hold below takes the next read of
        // the definitions, and a listing still on its way from the refresh would use it up in
        // place of the editor's read.
        const auto settledReplies = [this] {
            const QList<QNetworkReply *> replies = m_client->findChildren<QNetworkReply *>();
            return std::none_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return !r->isFinished(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(settledReplies(), kEditorWaitMs);
        m_proxy->reset();
        m_proxy->holdNextReplyTo(QStringLiteral("GET /api/udts"));
        // Lets the held read go and closes what editors there are, also when a check fails, so
        // that none stays open over the next test.
        const auto closeEditors = qScopeGuard([this] {
            m_proxy->holdReplies(false);
            for (UdtEditorDialog *editor : m_panel->findChildren<UdtEditorDialog *>())
                editor->done(QDialog::Rejected);
        });
        const std::unique_ptr<QMenu> menu(m_panel->udtContextMenu(udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).value(0)));
        entryNamed(menu.get(), QStringLiteral("Edit definition…"))->trigger();
        // The editor's read has reached the proxy and waits there, which keeps the editor in its
        // loading state for the checks that follow.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/udts")), 1, kEditorWaitMs);
        QPointer<UdtEditorDialog> editor = editorOf(m_panel.get(), QStringLiteral("Motor"));
        QVERIFY(editor);
        // Qt reports a focus widget for the active window alone, so the editor has to be active
        // before its focus can be checked.
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor.data(), 30000));
        QVERIFY(editor->isLoading());
        QSignalSpy loaded(editor.data(), &UdtEditorDialog::currentLoaded);
        m_proxy->holdReplies(false);
        QVERIFY(loaded.wait(kEditorWaitMs));
        // The signal's argument tells whether the definition could be read.
        QCOMPARE(loaded.first().first().toBool(), true);
        auto *members = editor->findChild<QTableWidget *>(QStringLiteral("udtEditorMembers"));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), members, kEditorWaitMs);
        // The first member is also the current cell's row, so the keyboard can be used on it at
        // once.
        QCOMPARE(members->currentRow(), 0);
    }

    // Two definition edits refused while the first box is still up: the one box names each
    // definition with its reason, and both editors come back once it is closed. Joined, long
    // reasons are cut as one reason is, so the box never stands taller than the screen.
    void twoRefusedDefinitionEditsNameEachReason_data()
    {
        QTest::addColumn<int>("reasonLines");
        QTest::newRow("the gateway's reasons") << 0;
        QTest::newRow("a reason of many lines") << 20;
    }
    void twoRefusedDefinitionEditsNameEachReason()
    {
        QFETCH(int, reasonLines);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts"),
                                 QJsonObject{{QStringLiteral("name"), QStringLiteral("Valve")},
                                             {QStringLiteral("members"),
                                              QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Open")},
                                                                     {QStringLiteral("type"), QStringLiteral("bool")}}}}})
                     .status,
                 200);
        // Guards run in the reverse of their declaration, so this first one runs last: by then the
        // open box has been answered and the editors closed, and the definition can go.
        const auto dropValve = qScopeGuard([this] {
            m_proxy->holdReplies(false);
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/Valve"));
            m_panel->refresh();
            // Until this listing is in, the tree still shows the dropped Valve: the next row would
            // take it for its own, and this listing, landing later, would take Valve away under it.
            auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
            // A wait inside a guard cannot use the QTRY macros' usual return from the test, but a
            // failure is recorded here all the same.
            QVERIFY(QTest::qWaitFor(
                [tree] { return tree->findItems(QStringLiteral("Valve"), Qt::MatchExactly).isEmpty(); }, kEditorWaitMs));
        });
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Valve"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        // Both editors are up at once, each reading the gateway's definition for itself. Motor's
        // read is answered last: each editor still fills from its own answer, and Apply waits for it.
        const auto settledReplies = [this] {
            const QList<QNetworkReply *> replies = m_client->findChildren<QNetworkReply *>();
            return std::none_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return !r->isFinished(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(settledReplies(), kEditorWaitMs);
        m_proxy->reset();
        // The hold applies to one request. Motor's editor is opened first and its read is seen at
        // the proxy before Valve's editor opens, so it is Motor's that is held.
        m_proxy->holdNextReplyTo(QStringLiteral("GET /api/udts"));
        const auto closeEditors = qScopeGuard([this] {
            m_proxy->holdReplies(false);
            for (UdtEditorDialog *editor : m_panel->findChildren<UdtEditorDialog *>())
                editor->done(QDialog::Rejected);
        });
        // Opens the editor through the browser's own menu. The definition is looked up by name at
        // each call, since a refresh replaces the rows.
        const auto edit = [this, udts](const QString &name) {
            QTreeWidgetItem *row = udts->findItems(name, Qt::MatchExactly).value(0);
            QVERIFY2(row, qPrintable(name));
            const std::unique_ptr<QMenu> menu(m_panel->udtContextMenu(row));
            QAction *action = entryNamed(menu.get(), QStringLiteral("Edit definition…"));
            QVERIFY2(action, qPrintable(name));
            action->trigger();
        };
        edit(QStringLiteral("Motor"));
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("GET /api/udts")), 1, kEditorWaitMs);
        edit(QStringLiteral("Valve"));
        QPointer<UdtEditorDialog> motorEditor = editorOf(m_panel.get(), QStringLiteral("Motor"));
        QPointer<UdtEditorDialog> valveEditor = editorOf(m_panel.get(), QStringLiteral("Valve"));
        QVERIFY(motorEditor && valveEditor);
        // The signal is watched after the editor opened. That is early enough, because an answer
        // is handled when events run, which does not happen before the wait below.
        QSignalSpy valveLoaded(valveEditor.data(), &UdtEditorDialog::currentLoaded);
        QVERIFY(valveLoaded.wait(kEditorWaitMs));
        QCOMPARE(valveLoaded.first().first().toBool(), true);
        // Valve's editor is filled with its own single member while Motor's is still loading, so
        // the answers are not mixed up between the two.
        QCOMPARE(memberNames(valveEditor), QStringList{QStringLiteral("Open")});
        auto *motorApply = motorEditor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"));
        // As long as its definition is not read, an editor cannot be applied.
        QVERIFY(motorEditor->isLoading() && !motorApply->isEnabled());
        QSignalSpy motorLoaded(motorEditor.data(), &UdtEditorDialog::currentLoaded);
        m_proxy->holdReplies(false);
        QVERIFY(motorLoaded.wait(kEditorWaitMs));
        // Motor's members are asked from the gateway and not written out, because an earlier test
        // has added one.
        QStringList motorMembers;
        for (const QJsonValue &member :
             m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Motor")).json().value(QStringLiteral("members")).toArray())
            motorMembers << member.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(memberNames(motorEditor), motorMembers);
        QVERIFY(motorApply->isEnabled());

        QPointer<QMessageBox> refusal;
        // Gathers the names the reopened editors show. They come back in no fixed order, so the
        // same handler serves for both and the list is sorted before it is compared.
        QStringList reopened;
        // A reopened editor is applied under its own name again, which the gateway takes.
        const auto reopen = onceLoaded([&reopened](QWidget *editor) {
            auto *name = editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"));
            // Should another dialog come up in the editor's place, it has no name field and is
            // closed, so that the test can end.
            if (!name)
                return qobject_cast<QDialog *>(editor)->reject();
            reopened << name->text();
            // "Drive" was Motor and the other one, "Gate", was Valve. Applying under the own name
            // is accepted, so each editor closes for good.
            name->setText(name->text() == QLatin1String("Drive") ? QStringLiteral("Motor") : QStringLiteral("Valve"));
            QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply")), Qt::LeftButton);
        });
        // Both requests are out before either answer comes back. Only the updates are held: the
        // browser's own reads still pass, so none of them keeps a connection the updates wait for.
        m_proxy->reset();
        m_proxy->holdNextReplyTo(QStringLiteral("PUT /api/udts/Motor"));
        QStringList longReason;
        // For the row with 0 lines the loop does not run, and the reason stays empty and unused;
        // the gateway's own refusals are taken in that case.
        for (int line = 1; line <= reasonLines; ++line)
            longReason << QStringLiteral("Refused, line %1").arg(line);
        // The relay answers Valve's at once, before the gateway's answer about Motor is let through.
        if (reasonLines > 0)
            m_proxy->answerNextRequestTo(
                QStringLiteral("PUT /api/udts/Valve"), 400,
                QJsonDocument(QJsonObject{{QStringLiteral("error"), longReason.join(QLatin1Char('\n'))}}).toJson());
        else
            m_proxy->holdNextReplyTo(QStringLiteral("PUT /api/udts/Valve"));
        // Each edit renames its definition, which the gateway refuses.
        for (const auto &[editor, name] :
             {std::pair{motorEditor, QStringLiteral("Drive")}, std::pair{valveEditor, QStringLiteral("Gate")}}) {
            editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->setText(name);
            editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
        }
        ModalDriver driver;
        // The first handler just remembers the box and leaves it open. That is the heart of the
        // test: the second refusal has to arrive while the first one is still being shown.
        driver.then([&refusal](QWidget *box) { refusal = qobject_cast<QMessageBox *>(box); }).then(reopen).then(reopen);
        // A failed check still closes the box and answers the editors, so the next test starts clean.
        const auto settle = qScopeGuard([&refusal, &driver] {
            // The box is closed if a failed check has left it up. The two editors behind it would
            // otherwise not come back, and the queued answers would stay unused.
            if (refusal && refusal->isVisible())
                refusal->button(QMessageBox::Ok)->click();
            QVERIFY(QTest::qWaitFor([&driver] { return settled(driver); }, kEditorWaitMs));
        });
        // The count goes by the beginning of the request, so it takes in the updates of both Motor
        // and Valve.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("PUT /api/udts/")), 2, kEditorWaitMs);
        // Valve's refusal is up before Motor's answer is let through, so Motor's joins that box.
        QString valveAlone;
        if (reasonLines > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(refusal, kEditorWaitMs);
            // Valve's text by itself is kept for comparison. In the long case Motor's name is cut
            // away, so a change in the text is the one sign that the second reason has been added.
            valveAlone = refusal->text();
        }
        QList<QPointer<QNetworkReply>> updates;
        // The updates are recognised by their custom verb, PUT, and watched through QPointers,
        // which become null when the replies are deleted after handling.
        for (QNetworkReply *reply : m_client->findChildren<QNetworkReply *>())
            if (reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PUT")
                updates << reply;
        // Answered by the relay itself, a reply may be done already.
        if (reasonLines == 0)
            QCOMPARE(updates.size(), 2);
        m_proxy->holdReplies(false);
        // Both answers handled: each reply is gone, and what its handler posted to the panel has run.
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(updates.cbegin(), updates.cend(), [](const auto &r) { return bool(r); }),
                                 kEditorWaitMs);
        bool handled = false;
        // Queued calls to the panel run in the order they were posted. When this one runs,
        // everything the answers' handlers posted to the panel before it has run too.
        QMetaObject::invokeMethod(m_panel.get(), [&handled] { handled = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(handled, kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(refusal, kEditorWaitMs);
        // The second answer's handler may run after the first box is up: both reasons are in once
        // the text names both definitions, or, cut, once Motor's changed it.
        QTRY_VERIFY_WITH_TIMEOUT(refusal && (reasonLines > 0 ? refusal->text() != valveAlone
                                                             : refusal->text().contains(QStringLiteral("'Motor'"))
                                                                   && refusal->text().contains(QStringLiteral("'Valve'"))),
                                 kEditorWaitMs);
        const QString motorReason =
            QStringLiteral("'Motor': Field 'name' must match the definition being updated ('Motor')");
        const QString valveReason =
            QStringLiteral("'Valve': Field 'name' must match the definition being updated ('Valve')");
        QCOMPARE(refusal->windowTitle(), QStringLiteral("Update failed"));
        if (reasonLines == 0) {
            // Two reasons are joined by an empty line. They are split and sorted because either
            // answer may have come in first.
            QStringList named = refusal->text().split(QStringLiteral("\n\n"));
            named.sort();
            QCOMPARE(named, (QStringList{motorReason, valveReason}));
        } else {
            // Each alone fits; joined, the text is cut after 20 lines, Motor's reason behind the cut.
            const QStringList lines = refusal->text().split(QLatin1Char('\n'));
            // Valve's reason takes 20 lines, and the empty line and Motor's reason would make 22.
            // Cut after 20, with one line for the ellipsis, the text has 21.
            QCOMPARE(lines.size(), 21);
            QCOMPARE(lines.first(), QStringLiteral("'Valve': Refused, line 1"));
            QCOMPARE(lines.last(), QString(QChar(0x2026)));
        }
        // Closing the box is what lets the two editors come back, each with its edits; the queued
        // handlers then apply them.
        refusal->button(QMessageBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled(driver), kEditorWaitMs);
        reopened.sort();
        QCOMPARE(reopened, (QStringList{QStringLiteral("Drive"), QStringLiteral("Gate")}));
        // The editors applied again: their answers are in before Valve is dropped, so none comes
        // back refused into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->count(QStringLiteral("PUT /api/udts/")), 4, kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(settledReplies(), kEditorWaitMs);
        bool answered = false;
        // The same marker as before: the call is queued behind whatever the last answers posted to
        // the panel, so the test does not end with work still waiting.
        QMetaObject::invokeMethod(m_panel.get(), [&answered] { answered = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(answered, kEditorWaitMs);
    }

    // Another engineer changes the definitions after this browser read them: an editor opened
    // afterwards starts from the gateway's definition, so its save keeps the member added there,
    // and a definition removed there is told in the editor, whose Apply stays off.
    void aDefinitionEditStartsFromTheGatewaysDefinition()
    {
        // Builds the body of a definition whose members are all of type bool, as the gateway takes
        // it for both creating and updating.
        const auto definition = [](const QString &name, const QStringList &members) {
            QJsonArray list;
            for (const QString &member : members)
                list.append(QJsonObject{{QStringLiteral("name"), member}, {QStringLiteral("type"), QStringLiteral("bool")}});
            return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("members"), list}};
        };
        // Asks the gateway anew at each call, so it shows what is stored and not what the browser
        // has listed.
        const auto storedMembers = [this] {
            QStringList names;
            for (const QJsonValue &member :
                 m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Mixer")).json().value(QStringLiteral("members")).toArray())
                names << member.toObject().value(QStringLiteral("name")).toString();
            return names;
        };
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts"), definition("Mixer", {"Level"})).status, 200);
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts"), definition("Fan", {"On"})).status, 200);
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        const auto drop = qScopeGuard([this, udts] {
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/Mixer"));
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/Fan"));
            m_panel->refresh();
            QVERIFY(QTest::qWaitFor(
                [udts] {
                    return udts->findItems(QStringLiteral("Mixer"), Qt::MatchExactly).isEmpty()
                           && udts->findItems(QStringLiteral("Fan"), Qt::MatchExactly).isEmpty();
                },
                kEditorWaitMs));
        });
        // The browser reads Mixer with one member and Fan as existing. The two direct calls after
        // this make its list outdated: Mixer gains Stirring and Fan is removed.
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Mixer"), Qt::MatchExactly).isEmpty()
                                     && !udts->findItems(QStringLiteral("Fan"), Qt::MatchExactly).isEmpty(),
                                 kEditorWaitMs);
        QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/udts/Mixer"), definition("Mixer", {"Level", "Stirring"}))
                     .status,
                 200);
        QCOMPARE(m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/Fan")).status, 200);
        const auto edit = [this, udts](const QString &name) {
            QTreeWidgetItem *row = udts->findItems(name, Qt::MatchExactly).value(0);
            QVERIFY2(row, qPrintable(name));
            entryNamed(std::unique_ptr<QMenu>(m_panel->udtContextMenu(row)).get(), QStringLiteral("Edit definition…"))->trigger();
        };
        {
            // Removed there: the editor says so, before any save refreshes the browser's list.
            edit(QStringLiteral("Fan"));
            QPointer<UdtEditorDialog> fan = editorOf(m_panel.get(), QStringLiteral("Fan"));
            QVERIFY(fan);
            // Closes the editor if it is still there. The QPointer is null once the editor has
            // been deleted, so it is not touched twice.
            const auto closeFan = qScopeGuard([&fan] {
                if (fan)
                    fan->done(QDialog::Rejected);
            });
            QSignalSpy loaded(fan.data(), &UdtEditorDialog::currentLoaded);
            QVERIFY(loaded.wait(kEditorWaitMs));
            // False stands for a definition that could not be read; the editor stays open, tells
            // why, and its Apply cannot be used.
            QCOMPARE(loaded.first().first().toBool(), false);
            QCOMPARE(fan->findChild<QLabel *>(QStringLiteral("udtEditorLoadState"))->text(),
                     QStringLiteral("'Fan' is no longer on the gateway."));
            QVERIFY(!fan->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->isEnabled());
        }
        {
            QStringList shown;
            ModalDriver driver;
            driver.then(onceLoaded([&shown](QWidget *editor) {
                shown = memberNames(editor);
                editor->findChild<QLineEdit *>(QStringLiteral("udtEditorDescription"))->setText(QStringLiteral("Batch mixer"));
                editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
            }));
            edit(QStringLiteral("Mixer"));
            QTRY_VERIFY_WITH_TIMEOUT(settled(driver), kEditorWaitMs);
            // The editor shows Stirring, which the browser's list did not have, so it was filled
            // from the gateway and not from the list.
            QCOMPARE(shown, (QStringList{"Level", "Stirring"}));
            QTRY_COMPARE_WITH_TIMEOUT(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Mixer"))
                                          .json()
                                          .value(QStringLiteral("description"))
                                          .toString(),
                                      QStringLiteral("Batch mixer"), kEditorWaitMs);
            // Nothing but the description was edited. That both members are still stored shows
            // that saving did not bring back the older state.
            QCOMPARE(storedMembers(), (QStringList{"Level", "Stirring"}));
        }
        {
            // Changed there while the editor is open: the save is refused, and the change stays.
            ModalDriver driver;
            driver
                .then(onceLoaded([this, &definition](QWidget *editor) {
                    // The change is made inside the handler, after the editor has read the
                    // definition and before Apply is clicked, so it falls exactly between the two.
                    QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/udts/Mixer"),
                                             definition("Mixer", {"Level", "Stirring", "Heating"}))
                                 .status,
                             200);
                    editor->findChild<QLineEdit *>(QStringLiteral("udtEditorDescription"))->setText(QStringLiteral("Mine"));
                    editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
                }))
                .then(ModalDriver::press())
                .then(onceLoaded([](QWidget *editor) { qobject_cast<QDialog *>(editor)->done(QDialog::Rejected); }));
            edit(QStringLiteral("Mixer"));
            QTRY_VERIFY_WITH_TIMEOUT(settled(driver), kEditorWaitMs);
            QCOMPARE(driver.boxes,
                     QStringList{QStringLiteral("Update failed: It was changed on the gateway while you edited it, so your "
                                                "edits were not saved over that change. Applying them again replaces it; "
                                                "cancel and open the definition again to see it first.")});
            // The third member, added by the other change, is there and the description "Mine" is
            // not: the refused save altered nothing.
            QCOMPARE(storedMembers(), (QStringList{"Level", "Stirring", "Heating"}));
            QVERIFY(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Mixer")).json().value(QStringLiteral("description"))
                    != QJsonValue(QStringLiteral("Mine")));
        }
    }

    // Another change saved on the gateway after the editor read the definition, however short
    // the time before the update went out: the update carries the revision its edit started
    // from, the gateway refuses it, and the refusal is told as a change made there; that change stays.
    void anUpdateOfAnOlderCopyIsRefusedByTheGateway()
    {
        const auto definition = [](const QStringList &members) {
            QJsonArray list;
            for (const QString &member : members)
                list.append(QJsonObject{{QStringLiteral("name"), member}, {QStringLiteral("type"), QStringLiteral("bool")}});
            return QJsonObject{{QStringLiteral("name"), QStringLiteral("Mixer")}, {QStringLiteral("members"), list}};
        };
        QCOMPARE(m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts"), definition({"Level"})).status, 200);
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        const auto drop = qScopeGuard([this, udts] {
            m_proxy->reset();
            m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/Mixer"));
            m_panel->refresh();
            QVERIFY(QTest::qWaitFor([udts] { return udts->findItems(QStringLiteral("Mixer"), Qt::MatchExactly).isEmpty(); },
                                    kEditorWaitMs));
        });
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Mixer"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        // Here no reply object may be left at all. A listing still under way would take one of the
        // prepared answers meant for the edit.
        QTRY_VERIFY_WITH_TIMEOUT(m_client->findChildren<QNetworkReply *>().isEmpty(), kEditorWaitMs);
        // The whole list is kept as the gateway gives it before the change, revision included, to
        // be played back later as an outdated read.
        const QByteArray readBefore = QJsonDocument(m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts")).json()).toJson();
        const QString revision =
            m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Mixer")).json().value(QStringLiteral("revision")).toString();
        QVERIFY(!revision.isEmpty());
        // From here on the gateway holds a newer Mixer with Heating, of which neither the browser
        // nor the prepared answers know.
        QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/udts/Mixer"), definition({"Level", "Heating"})).status,
                 200);
        // Every read of the list the designer makes answers as the list stood before that change,
        // as a read made just before it would.
        m_proxy->reset();
        // One prepared answer serves one request, so two are queued. With both reads outdated the
        // designer cannot notice the change itself, and the refusal has to come from the gateway.
        for (int read = 0; read < 2; ++read)
            m_proxy->answerNextRequestTo(QStringLiteral("GET /api/udts"), 200, readBefore, "OK");
        ModalDriver driver;
        driver
            .then(onceLoaded([](QWidget *editor) {
                editor->findChild<QLineEdit *>(QStringLiteral("udtEditorDescription"))->setText(QStringLiteral("Mine"));
                editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
            }))
            .then(ModalDriver::press())
            .then(onceLoaded([](QWidget *editor) { qobject_cast<QDialog *>(editor)->done(QDialog::Rejected); }));
        QTreeWidgetItem *row = udts->findItems(QStringLiteral("Mixer"), Qt::MatchExactly).value(0);
        QVERIFY(row);
        entryNamed(std::unique_ptr<QMenu>(m_panel->udtContextMenu(row)).get(), QStringLiteral("Edit definition…"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(settled(driver), kEditorWaitMs);
        QCOMPARE(driver.boxes,
                 QStringList{QStringLiteral("Update failed: It was changed on the gateway while you edited it, so your "
                                            "edits were not saved over that change. Applying them again replaces it; "
                                            "cancel and open the definition again to see it first.")});
        // The update carried the revision of the outdated copy, which is what the gateway compares
        // with its own.
        QCOMPARE(QJsonDocument::fromJson(m_proxy->lastBody(QStringLiteral("PUT /api/udts/Mixer"))).object().value(QStringLiteral("revision")),
                 QJsonValue(revision));
        const QJsonObject stored = m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/Mixer")).json();
        // Two members, Level and Heating, and no description: the other change stands as it was
        // saved.
        QCOMPARE(stored.value(QStringLiteral("members")).toArray().size(), 2);
        QCOMPARE(stored.value(QStringLiteral("description")).toString(), QString());
    }

    // A new definition is checked against the gateway's definitions as Apply reads them, not the
    // list the browser read earlier: a name taken since, or a type changed since to refer back to
    // it, is told in the editor, which stays open and sends nothing. What the gateway still
    // refuses is told in a box, and the editor comes back with the edits.
    void aNewDefinitionIsCheckedAgainstTheGatewaysDefinitions()
    {
        const auto post = [this](const QJsonObject &definition) {
            return m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/udts"), definition).status;
        };
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        // Loop starts without members, so at the time the browser reads it nothing points back to
        // a Tank2.
        QCOMPARE(post({{"name", "Loop"}}), 200);
        // The proxy is reset first, so that no prepared answer is left for the refresh that
        // follows.
        const auto drop = qScopeGuard([this, udts] {
            m_proxy->reset();
            for (const char *name : {"Loop", "Tank"})
                m_gateway->call(QStringLiteral("DELETE"), QStringLiteral("/api/udts/") + QLatin1String(name));
            m_panel->refresh();
            QVERIFY(QTest::qWaitFor([udts] { return udts->findItems(QStringLiteral("Loop"), Qt::MatchExactly).isEmpty(); },
                                    kEditorWaitMs));
        });
        m_panel->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Loop"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->findChildren<QNetworkReply *>().isEmpty(), kEditorWaitMs);
        // Since the browser read its list: Tank is made, and Loop comes to hold a Tank2.
        QCOMPARE(post({{"name", "Tank"}}), 200);
        // Loop now has a member of the type Tank2, which does not exist yet. A new Tank2 with a
        // Loop inside would close the ring Tank2, Loop, Tank2, and the browser's older list does
        // not show it.
        QCOMPARE(m_gateway->call(QStringLiteral("PUT"), QStringLiteral("/api/udts/Loop"),
                                 QJsonObject{{"name", "Loop"},
                                             {"members", QJsonArray{QJsonObject{{"name", "Inner"}, {"type", "udt"}, {"udtRef", "Tank2"}}}}})
                     .status,
                 200);
        m_proxy->reset();
        // The entry is in the menu of the empty area, which is what a null row asks for.
        const auto newDefinition = [this] {
            entryNamed(std::unique_ptr<QMenu>(m_panel->udtContextMenu(nullptr)).get(), QStringLiteral("New definition…"))->trigger();
        };
        const struct {
            const char *name;
            const char *memberType;
            QString told;
        } rows[] = {
            {"Tank", nullptr, QStringLiteral("Name 'Tank' is already used by another definition.")},
            {"Tank2", "Loop", QStringLiteral("Circular UDT reference detected.")},
        };
        for (const auto &row : rows) {
            // The optional tells two things apart: no value means the check has not ended, an
            // empty text means the editor accepted the definition.
            std::optional<QString> told;
            ModalDriver driver;
            driver.then([&row, &told](QWidget *widget) {
                auto *editor = qobject_cast<UdtEditorDialog *>(widget);
                QVERIFY(editor);
                QVERIFY(typedDefinition(editor, row.name, row.memberType));
                // Connected before Apply is clicked, so the result cannot be missed. The error
                // label is read in the slot, before the editor is closed.
                QObject::connect(
                    editor, &UdtEditorDialog::checkedAgainstGateway, editor,
                    [&told, editor](bool accepted) {
                        told = accepted ? QString() : editor->findChild<QLabel *>(QStringLiteral("udtEditorError"))->text();
                        editor->done(QDialog::Rejected);
                    },
                    Qt::SingleShotConnection);
                editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
            });
            // Only when the editor let it through: the gateway's refusal and the editor it reopens.
            driver.then(ModalDriver::press()).then([](QWidget *widget) {
                if (auto *dialog = qobject_cast<QDialog *>(widget))
                    dialog->done(QDialog::Rejected);
            });
            newDefinition();
            // Waits for the result and not for the driver, whose two spare answers stay unused
            // when the editor stops the definition as it should.
            QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), kEditorWaitMs);
            QCOMPARE(*told, row.told);
        }
        // Validate reads the gateway's definitions as Apply does, and tells without waiting.
        const struct {
            const char *name;
            const char *memberType;
            QString told;
            QStringList boxes;
        } checks[] = {
            {"Tank", nullptr, QStringLiteral("Name 'Tank' is already used by another definition."), {}},
            {"Tank2", "Loop", QStringLiteral("Circular UDT reference detected."), {}},
            {"Fresh", nullptr, QString(), {QStringLiteral("Validation: Definition is valid.")}},
        };
        const int level = QThread::currentThread()->loopLevel();
        for (const auto &row : checks) {
            std::optional<QString> told;
            QPointer<UdtEditorDialog> opened;
            ModalDriver driver;
            // As in the rows above, but the editor is not closed by the slot: Validate leaves it
            // open, and the checks below look at that.
            driver.then([&row, &told, &opened](QWidget *widget) {
                auto *editor = qobject_cast<UdtEditorDialog *>(widget);
                QVERIFY(editor);
                opened = editor;
                QVERIFY(typedDefinition(editor, row.name, row.memberType));
                QObject::connect(
                    editor, &UdtEditorDialog::validated, editor,
                    [&told, editor](bool valid) {
                        told = valid ? QString() : editor->findChild<QLabel *>(QStringLiteral("udtEditorError"))->text();
                    },
                    Qt::SingleShotConnection);
                editor->findChild<QPushButton *>(QStringLiteral("udtEditorValidate"))->click();
            });
            // A valid definition is told in a box, which needs an answer; an error is shown in the
            // editor and opens none.
            if (!row.boxes.isEmpty())
                driver.then(ModalDriver::press());
            newDefinition();
            QTRY_VERIFY_WITH_TIMEOUT(told.has_value() && driver.drained(), kEditorWaitMs);
            QCOMPARE(*told, row.told);
            QCOMPARE(driver.boxes, row.boxes);
            // The editor alone makes one level, the editor and the box make two; each has to equal
            // the test's own.
            QCOMPARE(driver.loopLevels, QList<int>(driver.loopLevels.size(), level));
            QVERIFY(opened && opened->isVisible());
            opened->done(QDialog::Rejected);
        }
        // Neither the refused definitions nor the validations sent one. Loop and Tank were posted
        // straight to the gateway and do not pass the proxy.
        QCOMPARE(m_proxy->count(QStringLiteral("POST /api/udts")), 0);

        // Pump9 is free on the gateway, so the editor lets it through. The proxy then answers in
        // the gateway's place, as if someone else had taken the name after the check.
        m_proxy->answerNextRequestTo(QStringLiteral("POST /api/udts"), 409,
                                     QJsonDocument(QJsonObject{{"error", "Definition 'Pump9' already exists"}}).toJson());
        QString reopened;
        ModalDriver driver;
        driver
            .then([](QWidget *editor) {
                editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->setText(QStringLiteral("Pump9"));
                editor->findChild<QPushButton *>(QStringLiteral("udtEditorApply"))->click();
            })
            .then(ModalDriver::press())
            .then([&reopened](QWidget *editor) {
                reopened = editor->findChild<QLineEdit *>(QStringLiteral("udtEditorName"))->text();
                qobject_cast<QDialog *>(editor)->done(QDialog::Rejected);
            });
        newDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
        QCOMPARE(driver.boxes, QStringList{QStringLiteral("Create UDT failed: Definition 'Pump9' already exists")});
        // The name typed is in the editor again, so the work is not lost with the refusal.
        QCOMPARE(reopened, QStringLiteral("Pump9"));
    }

    // Cancel pressed while Apply's request is out cannot take the overrides back: the dialog ends
    // with the gateway's answer, so its result says what the gateway stored.
    void anOverridesDialogEndsWithTheGatewaysAnswer()
    {
        const QString instance = QStringLiteral("[DEFAULT]Area/Motor1");
        // Finds the instance in the gateway's list and gives the override stored for Speed.
        // Without the instance or the override the value is null or undefined, and neither equals
        // 12.5.
        const auto storedSpeed = [this, instance] {
            for (const QJsonValue &i : m_gateway->call(QStringLiteral("GET"), QStringLiteral("/api/udts/instances"))
                                           .json()
                                           .value(QStringLiteral("instances"))
                                           .toArray())
                if (i.toObject().value(QStringLiteral("path")).toString() == instance)
                    return i.toObject().value(QStringLiteral("overrides")).toObject().value(QStringLiteral("Speed")).toObject().value(
                        QStringLiteral("default"));
            return QJsonValue();
        };
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(!udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).isEmpty(), kEditorWaitMs);
        // A value that is neither Accepted nor Rejected, so it shows that the dialog has not
        // finished.
        int result = -1;
        ModalDriver driver;
        driver.then([&result](QWidget *widget) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            QVERIFY(dialog);
            QObject::connect(dialog, &QDialog::finished, dialog, [&result](int code) { result = code; });
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("udtOverridesTable"));
            // The row is found by the member's name, so the position of Speed in the table does
            // not matter. Column 2 holds the value that overrides the default.
            const QList<QTableWidgetItem *> speed = table->findItems(QStringLiteral("Speed"), Qt::MatchExactly);
            QCOMPARE(speed.size(), 1);
            table->item(speed.first()->row(), 2)->setText(QStringLiteral("12.5"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("udtOverridesApply")), Qt::LeftButton);
            // Before the answer can have come back.
            dialog->reject();
        });
        std::unique_ptr<QTreeWidgetItem> row(commandRow(instance, false, instance, QStringLiteral("Motor")));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(row.get())).get(), QStringLiteral("Edit instance overrides…"))
            ->trigger();
        // Both ends are waited for: the dialog has finished and the gateway has stored the value.
        // Accepted with 12.5 stored is the matching pair; Rejected would deny a change that was
        // made.
        QTRY_VERIFY_WITH_TIMEOUT(result != -1 && storedSpeed() == QJsonValue(12.5), kEditorWaitMs);
        QCOMPARE(result, int(QDialog::Accepted));
    }

    // A promoted folder's definitions are listed at once: in the UDTs tab, for a new instance, and
    // for the overrides of the instance that replaced the folder.
    void aPromotedFolderListsItsDefinitions()
    {
        QPointer<QDialog> dialog;
        ModalDriver driver;
        // The handler just keeps the dialog and leaves it open, because the test has to wait for
        // the scan of the folder before it can fill in the fields.
        driver.then([&dialog](QWidget *widget) { dialog = qobject_cast<QDialog *>(widget); });
        std::unique_ptr<QTreeWidgetItem> row(commandRow(QStringLiteral("[DEFAULT]Plant"), false));
        entryNamed(std::unique_ptr<QMenu>(m_panel->tagsContextMenu(row.get())).get(), QStringLiteral("Convert folder to UDT…"))
            ->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dialog, kEditorWaitMs);
        auto *status = dialog->findChild<QLabel *>(QStringLiteral("folderToUdtStatus"));
        // The status ends this way when the folder has been read; before that there is nothing to
        // promote.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QLatin1String("sub-folder(s) detected.")), kEditorWaitMs);
        dialog->findChild<QLineEdit *>(QStringLiteral("folderToUdtName"))->setText(QStringLiteral("PlantKind"));
        // The folder itself is left in place, so Plant and its tags remain as they were and a new
        // definition is all this adds.
        dialog->findChild<QCheckBox *>(QStringLiteral("folderToUdtReplace"))->setChecked(false);
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("folderToUdtPromote")), Qt::LeftButton);
        // The dialog goes once accepted: a refusal is read while it is up.
        const QPointer<QLabel> said(status);
        QTRY_VERIFY2_WITH_TIMEOUT(accepted.count() == 1, qPrintable(said ? said->text() : QString()), kEditorWaitMs);
        // Asks the panel's own list of definitions, the one its dialogs are given, and not the
        // tree; the tree is checked after it.
        const auto listed = [this] {
            for (const UdtDefinition &d : m_panel->udtDefinitions())
                if (d.name == QLatin1String("PlantKind"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), kEditorWaitMs);
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QVERIFY(!udts->findItems(QStringLiteral("PlantKind"), Qt::MatchExactly).isEmpty());
    }

    // What the commands and the gateway's answers open (prompts, questions, failures, the dialogs
    // opened on a list fetched) is answered where the test runs, not in a loop of its own that would
    // hold the designer.
    void answersOpenTheirBoxesWithoutWaiting()
    {
        const QByteArray refusal = R"({"error":"disk full"})";
        const QString motor1 = QStringLiteral("[DEFAULT]Area/Motor1");
        // The row and the menu are destroyed when this returns, while the prompt that the command
        // opened is still up. A command that went back to its row for the path would fail here, so
        // this covers more than the boxes.
        const auto trigger = [this, motor1](const QString &path, bool tag, const QString &entry, const QString &sub = {}) {
            std::unique_ptr<QTreeWidgetItem> row(path == motor1 ? commandRow(path, false, path, QStringLiteral("Motor"))
                                                                : commandRow(path, tag));
            std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(row.get()));
            QAction *action = entryNamed(menu.get(), entry);
            QVERIFY2(action, qPrintable(entry));
            // With a submenu entry given, the first action merely leads to it and the second one
            // is triggered.
            if (!sub.isEmpty())
                action = entryNamed(action->menu(), sub);
            QVERIFY2(action, qPrintable(sub));
            action->trigger();
        };
        // One case of the table below: what the proxy does with a request, the answers in the
        // order the dialogs come, how the command is started and which boxes are expected.
        struct Row {
            const char *name;
            QString refused; // the request the relay answers with a refusal; empty: none
            QList<ModalDriver::Handler> answers;
            std::function<void()> start;
            QStringList boxes; // how each message box seen starts; the other dialogs are not listed
            QByteArray granted = {}; // when set, the relay grants the request with this body instead
        };
        const QString level = QStringLiteral("[DEFAULT]Tank/Level");
        const auto definitionEntry = [this](const QString &name, const QString &entry) {
            auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
            QTreeWidgetItem *row = udts->findItems(name, Qt::MatchExactly).value(0);
            QVERIFY2(row, qPrintable(name));
            const std::unique_ptr<QMenu> menu(m_panel->udtContextMenu(row));
            QAction *action = entryNamed(menu.get(), entry);
            QVERIFY2(action && action->isEnabled(), qPrintable(entry));
            action->trigger();
        };
        // The refused and the granted requests are answered by the proxy and do not reach the
        // gateway, so Tank/Level keeps its name through all rows and can be used again and again.
        // Spare2 is the exception: its tag is made and just the group is refused.
        const QList<Row> rows{
            {"create tag refused", "POST /api/tags",
             {ModalDriver::type(QStringLiteral("Spare1")), pickItem(QStringLiteral("Float")), ModalDriver::type(QStringLiteral("0")),
              chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("default")), ModalDriver::press()},
             [this] { QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked"); },
             {"Create tag failed: "}},
            {"group of a new tag refused", "POST /api/config/tag-groups/assign",
             {ModalDriver::type(QStringLiteral("Spare2")), pickItem(QStringLiteral("Float")), ModalDriver::type(QStringLiteral("0")),
              chooseInCombo(QStringLiteral("newTagGroupCombo"), QStringLiteral("Fast")), ModalDriver::press()},
             [this] { QMetaObject::invokeMethod(m_panel.get(), "onNewTagClicked"); },
             {"Tag group not assigned: The tag was created, but its group could not be set: "}},
            {"create folder refused", "POST /api/tags", {ModalDriver::type(QStringLiteral("Spare3")), ModalDriver::press()},
             [this] { QMetaObject::invokeMethod(m_panel.get(), "onNewFolderClicked"); },
             {"Create folder failed: "}},
            {"rename refused", "POST /api/tags/rename", {ModalDriver::type(QStringLiteral("Level9")), ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Rename tag…")); }, {"Rename failed: "}},
            {"what lies under a tag unread", "GET /api/tags/browse", {ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Delete tag…")); },
             {"Delete tag: Could not read what lies under '[DEFAULT]Tank/Level': "}},
            {"delete asked after the read", "", {ModalDriver::press(QStringLiteral("No"))},
             [&] { trigger(level, true, QStringLiteral("Delete tag…")); }, {"Delete tag: Delete tag '[DEFAULT]Tank/Level'?"}},
            {"delete refused", "DELETE /api/tags/", {ModalDriver::press(QStringLiteral("Yes")), ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Delete tag…")); },
             {"Delete tag: Delete tag '[DEFAULT]Tank/Level'?", "Delete failed: "}},
            {"group refused", "POST /api/config/tag-groups/assign", {ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Tag group"), QStringLiteral("Fast")); },
             {"Assign tag group: Could not assign the tag group: "}},
            {"subtree unread", "GET /api/tags/search", {ModalDriver::press()},
             [&] { trigger(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Assign subtree to group"), QStringLiteral("Fast")); },
             {"Assign subtree: Could not read the folder contents: "}},
            {"subtree asked after the search", "", {ModalDriver::press(QStringLiteral("No"))},
             [&] { trigger(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Assign subtree to group"), QStringLiteral("Fast")); },
             {"Assign subtree: Assign "}},
            {"instances unread", "GET /api/udts/instances", {ModalDriver::press()},
             [&] { trigger(QStringLiteral("[DEFAULT]Area/Motor1"), false, QStringLiteral("Edit instance overrides…")); },
             {"Edit instance overrides: "}},
            {"overrides opened from the list", "", {ModalDriver::reject()},
             [&] { trigger(QStringLiteral("[DEFAULT]Area/Motor1"), false, QStringLiteral("Edit instance overrides…")); },
             {}},
            {"providers unread", "GET /api/providers", {ModalDriver::press()},
             [this] { QMetaObject::invokeMethod(m_panel.get(), "onNewDeviceTagClicked"); },
             {"Device tag import: No providers available."}},
            {"device import opened from the providers", "", {ModalDriver::reject()},
             [this] { QMetaObject::invokeMethod(m_panel.get(), "onNewDeviceTagClicked"); }, {}},
            {"duplicate refused", "POST /api/udts", {ModalDriver::type(QStringLiteral("Motor_Copy")), ModalDriver::press()},
             [this] {
                 auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
                 QTreeWidgetItem *motor = udts->findItems(QStringLiteral("Motor"), Qt::MatchExactly).value(0);
                 QVERIFY(motor);
                 entryNamed(std::unique_ptr<QMenu>(m_panel->udtContextMenu(motor)).get(), QStringLiteral("Duplicate definition"))
                     ->trigger();
             },
             {"Duplicate failed: "}},
            // The questions asked before anything is sent, and the dialogs the commands open.
            {"delete folder asked", "", {ModalDriver::press(QStringLiteral("No"))},
             [&] { trigger(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Delete folder…")); },
             {"Delete folder: Delete folder '[DEFAULT]Area' and all its contents?"}},
            {"delete instance asked", "", {ModalDriver::press(QStringLiteral("No"))},
             [&] { trigger(motor1, false, QStringLiteral("Delete instance…")); },
             {"Delete instance: Delete UDT instance at '[DEFAULT]Area/Motor1'?"}},
            {"delete definition asked", "", {ModalDriver::press(QStringLiteral("No"))},
             [&] { definitionEntry(QStringLiteral("B"), QStringLiteral("Delete definition")); },
             {"Delete UDT: Delete definition 'B'?"}},
            {"tag groups opened", "", {ModalDriver::reject()},
             [&] { trigger(level, true, QStringLiteral("Tag groups…")); }, {}},
            {"folder conversion opened", "", {ModalDriver::reject()},
             [&] { trigger(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Convert folder to UDT…")); }, {}},
            {"instance picker opened", "", {ModalDriver::reject()},
             [&] { trigger(level, true, QStringLiteral("New UDT instance…")); }, {}},
            {"expression tag opened", "", {ModalDriver::reject()},
             [&] { trigger(QStringLiteral("[DEFAULT]Plant"), false, QStringLiteral("New expression tag here…")); }, {}},
            // Kept by the running gateway only, of a path some unread project may declare.
            {"rename kept live only", "POST /api/tags/rename", {ModalDriver::type(QStringLiteral("Level8")), ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Rename tag…")); },
             {"Rename tag: '[DEFAULT]Tank/Level' was renamed to '[DEFAULT]Tank/Level8' on the running gateway only"},
             R"({"persisted":false})"},
            {"delete kept live only", "DELETE /api/tags/", {ModalDriver::press(QStringLiteral("Yes")), ModalDriver::press()},
             [&] { trigger(level, true, QStringLiteral("Delete tag…")); },
             {"Delete tag: Delete tag '[DEFAULT]Tank/Level'?", "Delete tag: '[DEFAULT]Tank/Level' was deleted on the running gateway only"},
             R"({"persisted":false})"},
        };
        // More unread projects than are looked at: any path counts as declared, without a request.
        QStringList unread;
        // A hundred names, more than the panel is willing to look through, so the two cases "kept
        // live only" get their warning without reading any project.
        for (int i = 0; i < 100; ++i)
            unread << QStringLiteral("Unread%1").arg(i);
        m_panel->setUnloadedProjectsLookup([unread] { return unread; });
        const auto noLookup = qScopeGuard([this] { m_panel->setUnloadedProjectsLookup({}); });
        const int ownLevel = QThread::currentThread()->loopLevel();
        for (const Row &row : rows) {
            // A new driver per case, so its boxes and loop levels belong to that case alone.
            ModalDriver driver;
            for (const ModalDriver::Handler &answer : row.answers)
                driver.then(answer);
            // Prepared before the command starts, since the first request may go out at once. The
            // answer is 500 with the refusal, or 200 with the body when the case grants one.
            if (!row.refused.isEmpty())
                m_proxy->answerNextRequestTo(row.refused, row.granted.isEmpty() ? 500 : 200,
                                             row.granted.isEmpty() ? refusal : row.granted);
            row.start();
            QTRY_VERIFY2_WITH_TIMEOUT(settled(driver), row.name, kEditorWaitMs);
            const QString what = QStringLiteral("%1: %2").arg(row.name, driver.boxes.join(QLatin1Char('|')));
            // The number of boxes is compared first, so that the loop can read both lists by the
            // same index; then the beginnings, which leaves the gateway's own wording open.
            QCOMPARE(driver.boxes.size(), row.boxes.size());
            for (qsizetype i = 0; i < row.boxes.size(); ++i)
                QVERIFY2(driver.boxes.at(i).startsWith(row.boxes.at(i)), qPrintable(what));
            // Each prompt of the command and each box of the gateway's answer.
            QVERIFY2(driver.loopLevels == QList<int>(driver.loopLevels.size(), ownLevel), qPrintable(what));
        }
    }

    // A prompt or question answered after the window swapped the gateway's client under it (as
    // when another project opens) changes nothing, on either gateway.
    void answersAfterTheClientWasSwappedChangeNothing()
    {
        const QString level = QStringLiteral("[DEFAULT]Tank/Level");
        const QString motor1 = QStringLiteral("[DEFAULT]Area/Motor1");
        // As in answersOpenTheirBoxesWithoutWaiting, the row and the menu are gone when this
        // returns, so what the prompt does later cannot depend on them.
        const auto tagEntry = [this, motor1](const QString &path, bool tag, const QString &entry) {
            std::unique_ptr<QTreeWidgetItem> row(path == motor1 ? commandRow(path, false, path, QStringLiteral("Motor"))
                                                                : commandRow(path, tag));
            const std::unique_ptr<QMenu> menu(m_panel->tagsContextMenu(row.get()));
            QAction *action = entryNamed(menu.get(), entry);
            QVERIFY2(action, qPrintable(entry));
            action->trigger();
        };
        const auto definitionEntry = [this](const QString &name, const QString &entry) {
            auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
            QTreeWidgetItem *row = udts->findItems(name, Qt::MatchExactly).value(0);
            QVERIFY2(row, qPrintable(name));
            const std::unique_ptr<QMenu> menu(m_panel->udtContextMenu(row));
            QAction *action = entryNamed(menu.get(), entry);
            QVERIFY2(action && action->isEnabled(), qPrintable(entry));
            action->trigger();
        };
        // The questions of all deletions share one object name, while the prompts for a name each
        // have their own.
        const QString question = QStringLiteral("tagBrowserReplyQuestion");
        struct Row {
            const char *name;
            std::function<void()> start;
            QString prompt; // the object name of what the command opens
            ModalDriver::Handler answer;
        };
        const QList<Row> rows{
            {"rename tag", [&] { tagEntry(level, true, QStringLiteral("Rename tag…")); }, QStringLiteral("tagRenameDialog"),
             ModalDriver::type(QStringLiteral("Level6"))},
            {"rename folder", [&] { tagEntry(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Rename folder…")); },
             QStringLiteral("tagRenameDialog"), ModalDriver::type(QStringLiteral("Zone"))},
            {"delete tag", [&] { tagEntry(level, true, QStringLiteral("Delete tag…")); }, question,
             ModalDriver::press(QStringLiteral("Yes"))},
            {"delete folder", [&] { tagEntry(QStringLiteral("[DEFAULT]Area"), false, QStringLiteral("Delete folder…")); },
             question, ModalDriver::press(QStringLiteral("Yes"))},
            {"delete instance", [&] { tagEntry(motor1, false, QStringLiteral("Delete instance…")); }, question,
             ModalDriver::press(QStringLiteral("Yes"))},
            {"duplicate definition", [&] { definitionEntry(QStringLiteral("Motor"), QStringLiteral("Duplicate definition")); },
             QStringLiteral("udtDuplicateDialog"), ModalDriver::type(QStringLiteral("Motor_Twin"))},
            {"delete definition", [&] { definitionEntry(QStringLiteral("B"), QStringLiteral("Delete definition")); }, question,
             ModalDriver::press(QStringLiteral("Yes"))},
        };
        for (const Row &row : rows) {
            m_proxy->reset();
            row.start();
            QWidget *prompt = nullptr;
            // Waits for the prompt by its name. Deleting a tag reads what lies under it first, so
            // its question comes later than the others.
            QTRY_VERIFY2_WITH_TIMEOUT((prompt = QApplication::activeModalWidget()) && prompt->objectName() == row.prompt,
                                      row.name, kEditorWaitMs);
            // Made for each case, behind the open prompt, and the guard gives the panel its own
            // client back before this one is destroyed at the end of the round.
            KestorTagClient other(m_proxy->baseUrl(), m_gateway->token());
            m_panel->setTagClient(&other);
            const auto restore = qScopeGuard([this] { m_panel->setTagClient(m_client.get()); });
            // The handler is called directly with the prompt, without a driver, so that the swap
            // lies between the opening and the answer.
            row.answer(prompt);
            // The prompt has closed and nothing has opened in its place, neither a further
            // question nor a failure.
            QVERIFY2(!QApplication::activeModalWidget(), row.name);
            // Had the answer acted, its request would be under way now, on one client or the other.
            for (KestorTagClient *client : {m_client.get(), &other})
                for (QNetworkReply *reply : client->findChildren<QNetworkReply *>()) {
                    // Reads are let through, because setting a client makes the panel load its
                    // lists. A GET may also have been sent as a custom request, in which case the
                    // verb tells.
                    const bool reads = reply->operation() == QNetworkAccessManager::GetOperation
                                       || reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "GET";
                    QVERIFY2(reply->isFinished() || reads, qPrintable(QStringLiteral("%1: %2").arg(row.name, reply->url().path())));
                }
            // The replies show what is still under way, and the proxy's record shows what has
            // already arrived there; together they leave no room for a change that went out.
            QVERIFY2(changeRequests(*m_proxy).isEmpty(), row.name);
        }
    }

    // Without a gateway client the commands that need one say so in a box that waits for nothing.
    void refusalsWithoutAClientWaitForNothing()
    {
        const int level = QThread::currentThread()->loopLevel();
        ModalDriver driver;
        m_panel->setTagClient(nullptr);
        // Gives the client back and loads the tree again, because without a client the panel had
        // nothing to show.
        const auto restore = qScopeGuard([this] {
            m_panel->setTagClient(m_client.get());
            m_panel->refresh();
        });
        for (const char *command : {"onNewDeviceTagClicked", "onNewExpressionTagClicked"}) {
            driver.then(ModalDriver::press());
            QMetaObject::invokeMethod(m_panel.get(), command);
            QTRY_VERIFY2_WITH_TIMEOUT(driver.drained(), command, kEditorWaitMs);
        }
        // The two commands stop for different reasons: the device import asks for a connection
        // first, the expression tag for a provider to put it in.
        QCOMPARE(driver.boxes, (QStringList{QStringLiteral("Device tag import: Not connected to Kestor."),
                                            QStringLiteral("New expression tag: Select an item inside a provider first.")}));
        QCOMPARE(driver.loopLevels, (QList<int>{level, level}));
    }

    // A row's menu waits for nothing: while it is up the tree may be read again, another project
    // open (the window swaps the gateway's client) or the panel go with its window. An entry then
    // acts on the path it was opened for, and on nothing once the client is another.
    void aRowMenuChosenLaterActsOnlyForItsOwnClient_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // For the two cases where the client stays the same the question is expected, with the
        // path the menu was opened on. An empty text means that choosing the entry must have no
        // effect.
        QTest::addColumn<QString>("asked"); // the question the entry opens, empty for none
        const QString question = QStringLiteral("Delete folder: Delete folder '[DEFAULT]Tank' and all its contents?");
        QTest::newRow("nothing") << "" << question;
        QTest::newRow("tree read again") << "refresh" << question;
        QTest::newRow("client swapped") << "swap" << "";
        QTest::newRow("client gone") << "no client" << "";
    }
    void aRowMenuChosenLaterActsOnlyForItsOwnClient()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, asked);
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Tank")), kEditorWaitMs);
        QTreeWidgetItem *tank = rowNamed(tree, QStringLiteral("Tank"));
        // Scrolled into view first, because the point is taken from where the row is drawn and the
        // menu is found through the row at that point.
        tree->scrollToItem(tank);
        const QPoint at = tree->visualItemRect(tank).center();
        // The signal is emitted directly, as a right click would cause it, and the call comes back
        // with the menu still open.
        const QPointer<QMenu> menu =
            menuLeftUpBy([tree, at] { emit tree->customContextMenuRequested(at); }, QStringLiteral("tagBrowserContextMenu"));
        QVERIFY(menu);
        // Used in the "swap" case alone, but declared before the guard, so that it outlives the
        // moment the panel lets go of it.
        KestorTagClient other(m_proxy->baseUrl(), m_gateway->token());
        const auto restore = qScopeGuard([this] {
            m_panel->setTagClient(m_client.get());
            m_panel->refresh();
        });
        if (meanwhile == QLatin1String("refresh")) {
            // The rows are replaced while the menu is up, so the item it was opened on no longer
            // exists when the entry is chosen.
            QSignalSpy reloaded(qobject_cast<LazyTagTree *>(tree), &LazyTagTree::rootBrowseFinished);
            m_panel->refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!reloaded.isEmpty(), kEditorWaitMs);
        } else if (meanwhile == QLatin1String("swap")) {
            m_panel->setTagClient(&other);
        } else if (meanwhile == QLatin1String("no client")) {
            m_panel->setTagClient(nullptr);
        }
        QVERIFY(menu && menu->isVisible());
        // The refresh and the change of client have sent requests of their own; counting starts
        // after them.
        m_proxy->reset();
        ModalDriver driver;
        if (!asked.isEmpty())
            driver.then(ModalDriver::press(QStringLiteral("No")));
        QVERIFY(pickMenuEntry(menu, QStringLiteral("Delete folder…")));
        if (asked.isEmpty()) {
            // Checked directly after the pick: the question about a folder is asked before
            // anything is sent, so it would be up by now.
            QVERIFY(!QApplication::activeModalWidget());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(driver.drained(), kEditorWaitMs);
            // The question still names Tank, although in one case the row was made anew in
            // between.
            QCOMPARE(driver.boxes, QStringList{asked});
            QCOMPARE(driver.loopLevels, QList<int>{QThread::currentThread()->loopLevel()});
        }
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // The entries of a menu made while the panel had one client do nothing once it has another,
    // in the tree's menus as in the definitions'.
    void entriesMadeForAnotherClientDoNothing()
    {
        std::unique_ptr<QTreeWidgetItem> tank(commandRow(QStringLiteral("[DEFAULT]Tank"), false));
        const std::unique_ptr<QMenu> tags(m_panel->tagsContextMenu(tank.get()));
        auto *udts = m_panel->findChild<QTreeWidget *>(QStringLiteral("udtBrowserTree"));
        QTRY_VERIFY_WITH_TIMEOUT(udts->findItems(QStringLiteral("B"), Qt::MatchExactly).value(0), kEditorWaitMs);
        const std::unique_ptr<QMenu> definitions(m_panel->udtContextMenu(udts->findItems(QStringLiteral("B"), Qt::MatchExactly).value(0)));
        KestorTagClient other(m_proxy->baseUrl(), m_gateway->token());
        // The menus were made before this and are kept, so their entries still stand for the
        // client they were made with.
        m_panel->setTagClient(&other);
        const auto restore = qScopeGuard([this] {
            m_panel->setTagClient(m_client.get());
            m_panel->refresh();
        });
        m_proxy->reset();
        for (QAction *entry : {entryNamed(tags.get(), QStringLiteral("Delete folder…")),
                               entryNamed(tags.get(), QStringLiteral("Rename folder…")),
                               entryNamed(definitions.get(), QStringLiteral("Delete definition"))}) {
            // First shown to exist, so that the test cannot pass because an entry was missing or
            // had another text.
            QVERIFY(entry);
            entry->trigger();
            QVERIFY2(!QApplication::activeModalWidget(), qPrintable(entry->text()));
        }
        QVERIFY(changeRequests(*m_proxy).isEmpty());
    }

    // The panel going with its window while its menu is up takes the menu with it, once.
    void aPanelGoingTakesItsMenu()
    {
        // A panel of its own, since the test destroys it; the shared one is needed by the other
        // tests. It uses the shared client.
        auto panel = std::make_unique<TagBrowserPanel>();
        panel->resize(360, 600);
        panel->show();
        panel->setTagClient(m_client.get());
        auto *tree = panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        // No row lies at a negative position, so this opens the menu of the empty area and need
        // not wait for the tree to load.
        const QPointer<QMenu> menu = menuLeftUpBy([tree] { emit tree->customContextMenuRequested(QPoint(-1, -1)); },
                                                  QStringLiteral("tagBrowserContextMenu"));
        QVERIFY(menu);
        QVERIFY(menuEntry(menu, QStringLiteral("Tag groups…")));
        panel.reset();
        // The menu was deleted with the panel, within the reset and not at some later time.
        QVERIFY(!menu);
        // Carries out deletions that were put off. Had the menu been scheduled for deletion as
        // well as deleted by its parent, this is where it would come to light.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    // Tags (and folders) of the default provider made on the gateway, each as {path, data type}.
    bool createTags(std::initializer_list<std::pair<const char *, const char *>> tags)
    {
        // Sent in the order given, so a folder can be listed before the tags inside it. The first
        // refusal ends the loop with false and a warning naming the path and the status; what was
        // made before it stays.
        for (const auto &[path, type] : tags) {
            const int status = m_gateway->call(QStringLiteral("POST"), QStringLiteral("/api/tags"),
                                               QJsonObject{{QStringLiteral("provider"), QStringLiteral("DEFAULT")},
                                                           {QStringLiteral("path"), QLatin1String(path)},
                                                           {QStringLiteral("dataType"), QLatin1String(type)}})
                                   .status;
            if (status != 200) {
                qWarning() << "creating tag" << path << "answered" << status;
                return false;
            }
        }
        return true;
    }

    // The filter emptied and the browse tree back, for the tests that follow a search.
    void backToBrowsing()
    {
        auto *tree = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"));
        m_panel->findChild<QLineEdit *>(QStringLiteral("tagBrowserFilter"))->clear();
        // The panel leaves its search as soon as the filter is empty, while the browse rows arrive
        // with the gateway's answer and are waited for.
        QVERIFY(!m_panel->searchMode());
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, QStringLiteral("Area")), kEditorWaitMs);
    }

    // The tag path of the browser's current row.
    QString currentTagPath() const
    {
        QTreeWidgetItem *row = m_panel->findChild<QTreeWidget *>(QStringLiteral("tagBrowserTree"))->currentItem();
        // Empty when no row is current and also on a folder's row, which has no tag path; a
        // comparison with a path then fails or, inside a QTRY, waits on.
        return row ? row->data(0, LazyTagTree::TagPathRole).toString() : QString();
    }

    // Declared in the order in which each needs the one before, so that destruction in reverse
    // would also be right if cleanupTestCase had not emptied them already.
    std::unique_ptr<GatewayFixture> m_gateway;
    std::unique_ptr<CountingProxy> m_proxy;
    std::unique_ptr<KestorTagClient> m_client;
    std::unique_ptr<TagBrowserPanel> m_panel;
};

TESSAN_TEST(TestTagBrowserCommands)

} // namespace tagbrowsercommands
#include "TestTagBrowserCommands.moc"
