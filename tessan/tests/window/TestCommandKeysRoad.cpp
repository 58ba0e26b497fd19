// The window's keys as Qt's shortcut map sees them, on the real gateway: on every page, with
// the focus on every control of the window, no key of the window (a command's shortcut, a
// panel's own key, an Alt+letter of a menu, button or label) reaches two owners at once, which
// would leave it doing nothing, nor in any dialog the menus open; every menu's entries have distinct mnemonics; every key-only
// command belongs to a menu or to the editor the keys are meant for; the keys named for the
// commands are the ones set.
#include "NodeGraphTestSupport.h"
#include "TessanTestRegistry.h"
#include "TestSupport.h"
#include "WebPageSupport.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "bindings/BindingManagerDialog.h"
#include "bridge/TessanBridge.h"
#include "inspector/PropertyEditor.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QDockWidget>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTabBar>
#include <QTest>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWidgetAction>

#include <functional>
#include <memory>

namespace commandkeysroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

QString pathOf(const QObject *object)
{
    QStringList parts;
    for (const QObject *at = object; at; at = at->parent()) {
        const QString name = at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className()) : at->objectName();
        parts.prepend(name);
    }
    return parts.join(QLatin1Char('/'));
}

QString describe(const QObject *owner)
{
    if (const auto *action = qobject_cast<const QAction *>(owner))
        return QStringLiteral("action %1 \"%2\" in %3").arg(action->objectName(), action->text(), pathOf(action->parent()));
    if (const auto *shortcut = qobject_cast<const QShortcut *>(owner))
        return QStringLiteral("shortcut of %1").arg(pathOf(shortcut->parent()));
    return pathOf(owner);
}

// Every shortcut event Qt dispatches while it is on: who got it and whether Qt found the key
// taken twice. The event and the key itself are swallowed, so nothing runs and nothing is typed.
class ShortcutProbe : public QObject
{
public:
    struct Hit {
        QPointer<QObject> owner;
        QString ownerText;
        bool ambiguous = false;
    };
    QList<Hit> hits;
    bool on = false;
    int dispatched = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!on)
            return false;
        switch (event->type()) {
        case QEvent::Shortcut:
            ++dispatched;
            hits.append({receiver, describe(receiver), static_cast<QShortcutEvent *>(event)->isAmbiguous()});
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            return false;
        }
    }
};

// A control's mnemonic, from the text it shows ("&Save" is Alt+S); empty without one.
QKeySequence mnemonicOf(const QObject *object)
{
    for (const char *property : {"text", "title"}) {
        const QVariant value = object->property(property);
        if (value.canConvert<QString>()) {
            const QKeySequence key = QKeySequence::mnemonic(value.toString());
            if (!key.isEmpty())
                return key;
        }
    }
    return {};
}

// Where a key may be live, as Qt's shortcut map decides it: with the focus on the widget alone,
// on the widget or what it holds, anywhere in its window (and in the tool windows over it, such
// as a floating dock), or anywhere at all.
struct KeyScope {
    enum Kind { Alone, WithChildren, Window, Anywhere };
    const QWidget *widget = nullptr;
    Kind kind = Anywhere;
};

KeyScope scopeOf(const QWidget *widget, Qt::ShortcutContext context)
{
    switch (context) {
    case Qt::WindowShortcut:
        return {widget->window(), KeyScope::Window};
    case Qt::WidgetWithChildrenShortcut:
        return {widget, KeyScope::WithChildren};
    case Qt::WidgetShortcut:
        return {widget, KeyScope::Alone};
    case Qt::ApplicationShortcut:
        break;
    }
    return {nullptr, KeyScope::Anywhere};
}

// The scopes of an action's key now: through each widget it is shown on, a menu standing for
// where the menu itself is shown, as Qt looks at them.
void scopesOf(const QAction *action, Qt::ShortcutContext context, QList<KeyScope> &out, int depth = 0)
{
    if (depth > 8)
        return;
    for (QObject *object : action->associatedObjects()) {
        const auto *widget = qobject_cast<const QWidget *>(object);
        if (!widget)
            continue;
        if (const auto *menu = qobject_cast<const QMenu *>(widget)) {
            scopesOf(menu->menuAction(), context, out, depth + 1);
            continue;
        }
        if (widget->isVisible() && widget->isEnabled())
            out.append(scopeOf(widget, context));
    }
}

// Whether the focus on `focus` lies in the scope.
bool reaches(const KeyScope &scope, const QWidget *focus)
{
    if (scope.kind == KeyScope::Anywhere || focus == scope.widget)
        return true;
    if (scope.kind == KeyScope::Alone)
        return false;
    for (const QWidget *at = focus; at; at = at->parentWidget()) {
        if (at == scope.widget)
            return true;
        if (at->isWindow()) {
            // Qt keeps a window's keys live while a tool window over it is active.
            return scope.kind == KeyScope::Window && at->windowType() == Qt::Tool && at->parentWidget()
                   && at->parentWidget()->window() == scope.widget;
        }
    }
    return false;
}

// Whether one focus could be in both scopes, so that a key live in both reaches both.
bool scopesMeet(const KeyScope &a, const KeyScope &b)
{
    if (a.kind == KeyScope::Anywhere || b.kind == KeyScope::Anywhere)
        return true;
    return reaches(a, b.widget) || reaches(b, a.widget);
}

// The keys that two commands on now hold where one focus reaches both, each said once; `live`
// counts the keys held at all.
QStringList keysHeldTwice(QWidget *root, const QString &where, int &live)
{
    struct Holder {
        const QObject *owner;
        QString who;
        QList<KeyScope> scopes;
    };
    QHash<QString, QList<Holder>> holders;
    for (QAction *action : root->findChildren<QAction *>()) {
        if (!action->isEnabled() || action->shortcuts().isEmpty())
            continue;
        QList<KeyScope> scopes;
        scopesOf(action, action->shortcutContext(), scopes);
        if (scopes.isEmpty())
            continue;
        for (const QKeySequence &key : action->shortcuts())
            holders[key.toString(QKeySequence::PortableText)].append({action, describe(action), scopes});
    }
    for (QShortcut *shortcut : root->findChildren<QShortcut *>()) {
        auto *parent = qobject_cast<QWidget *>(shortcut->parent());
        if (!shortcut->isEnabled() || !parent || !parent->isVisible() || !parent->isEnabled())
            continue;
        for (const QKeySequence &key : shortcut->keys())
            holders[key.toString(QKeySequence::PortableText)].append({shortcut, describe(shortcut), {scopeOf(parent, shortcut->context())}});
    }
    QStringList found;
    for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
        ++live;
        const QList<Holder> &all = it.value();
        for (qsizetype i = 0; i < all.size(); ++i)
            for (qsizetype j = i + 1; j < all.size(); ++j) {
                bool meet = false;
                for (const KeyScope &a : all.at(i).scopes)
                    for (const KeyScope &b : all.at(j).scopes)
                        meet = meet || scopesMeet(a, b);
                if (meet && all.at(i).owner != all.at(j).owner)
                    found << QStringLiteral("%1: %2 is held by %3 and by %4").arg(where, it.key(), all.at(i).who, all.at(j).who);
            }
    }
    return found;
}

} // namespace

class TestCommandKeysRoad : public QObject
{
    Q_OBJECT

    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<TessanMainWindow> window;

    // Whether the action is an entry of a menu of the bar (or of one of their submenus).
    static bool inTheMenus(const QAction *action)
    {
        for (QObject *holder : action->associatedObjects())
            for (QObject *at = holder; at; at = at->parent())
                if (qobject_cast<QMenuBar *>(at))
                    return true;
        return false;
    }
    QAction *menuEntry(const QString &objectName) const
    {
        for (QAction *action : window->findChildren<QAction *>())
            if (action->objectName() == objectName && inTheMenus(action))
                return action;
        return nullptr;
    }

    // Every key the window holds: its commands' and panels' keys, and Alt with a letter or digit
    // (the menus', buttons' and labels' mnemonics).
    static QList<QKeySequence> keysOf(QWidget *root)
    {
        QList<QKeySequence> keys;
        const auto add = [&keys](const QKeySequence &key) {
            if (!key.isEmpty() && !keys.contains(key))
                keys << key;
        };
        for (const QAction *action : root->findChildren<QAction *>())
            for (const QKeySequence &key : action->shortcuts())
                add(key);
        for (const QShortcut *shortcut : root->findChildren<QShortcut *>())
            for (const QKeySequence &key : shortcut->keys())
                add(key);
        for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
            add(QKeySequence(Qt::ALT | Qt::Key(key)));
        for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key)
            add(QKeySequence(Qt::ALT | Qt::Key(key)));
        return keys;
    }

    // Who in the window holds `key` now, for the message: shortcuts of actions and panels, and
    // shown controls whose text gives it as their mnemonic.
    static QStringList holdersOf(QWidget *root, const QKeySequence &key)
    {
        QStringList holders;
        for (const QAction *action : root->findChildren<QAction *>())
            if (action->shortcuts().contains(key))
                holders << QStringLiteral("%1 (%2)").arg(describe(action), action->isEnabled() ? "on" : "off");
        for (const QShortcut *shortcut : root->findChildren<QShortcut *>())
            if (shortcut->keys().contains(key))
                holders << describe(shortcut);
        for (const QWidget *widget : root->findChildren<QWidget *>())
            if (widget->isVisible() && mnemonicOf(widget) == key)
                holders << pathOf(widget);
        if (auto *main = qobject_cast<QMainWindow *>(root))
            for (const QAction *top : main->menuBar()->actions())
                if (QKeySequence::mnemonic(top->text()) == key)
                    holders << QStringLiteral("menu bar \"%1\"").arg(top->text());
        for (const QTabBar *bar : root->findChildren<QTabBar *>())
            for (int i = 0; bar->isVisible() && i < bar->count(); ++i)
                if (QKeySequence::mnemonic(bar->tabText(i)) == key)
                    holders << QStringLiteral("tab \"%1\" of %2").arg(bar->tabText(i), pathOf(bar));
        return holders;
    }

    // The controls of the window that take the focus now, each once (a proxy stands for those that hand it on).
    static QList<QWidget *> focusTargets(QWidget *root)
    {
        QList<QWidget *> targets;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if (!widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus
                || widget->window() != root || qobject_cast<QMenu *>(widget) || qobject_cast<QMenuBar *>(widget))
                continue;
            QWidget *taker = widget;
            while (taker->focusProxy())
                taker = taker->focusProxy();
            if (!targets.contains(taker))
                targets << taker;
        }
        auto *main = qobject_cast<TessanMainWindow *>(root);
        if (QWidget *canvas = main ? main->canvasView() : nullptr; canvas && canvas->isVisible()) {
            QWidget *taker = canvas->focusProxy() ? canvas->focusProxy() : canvas;
            if (!targets.contains(taker))
                targets << taker;
        }
        return targets;
    }

    // Every key of the window pressed with the focus on every control: the keys Qt found held twice.
    static QStringList ambiguousKeys(QWidget *root, const QString &where, ShortcutProbe &probe, int &pressed)
    {
        QStringList found;
        QSet<QString> told;
        const QList<QKeySequence> keys = keysOf(root);
        // The menus' own Alt keys reach the menu bar from wherever the focus is.
        QMenuBar *bar = qobject_cast<QMainWindow *>(root) ? static_cast<QMainWindow *>(root)->menuBar() : nullptr;
        QList<QKeySequence> menuKeys;
        for (const QAction *top : bar ? bar->actions() : QList<QAction *>())
            menuKeys << QKeySequence::mnemonic(top->text());
        for (QWidget *target : focusTargets(root)) {
            if (!target->isVisible())
                continue;
            target->setFocus(Qt::OtherFocusReason);
            if (QApplication::focusWidget() != target)
                continue;
            for (const QKeySequence &key : keys) {
                probe.hits.clear();
                probe.on = true;
                const QKeyCombination combination = key[0];
                QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
                probe.on = false;
                ++pressed;
                if (menuKeys.contains(key)) {
                    bool reached = false;
                    for (const ShortcutProbe::Hit &hit : std::as_const(probe.hits))
                        reached = reached || hit.owner == bar;
                    const QString keyText = key.toString(QKeySequence::PortableText);
                    if (!reached && !told.contains(keyText + pathOf(target)))
                        found << QStringLiteral("%1: %2 with the focus on %3 does not open its menu").arg(where, keyText, pathOf(target));
                    told.insert(keyText + pathOf(target));
                }
                for (const ShortcutProbe::Hit &hit : std::as_const(probe.hits)) {
                    if (!hit.ambiguous)
                        continue;
                    const QString keyText = key.toString(QKeySequence::PortableText);
                    if (told.contains(keyText + hit.ownerText))
                        continue;
                    told.insert(keyText + hit.ownerText);
                    found << QStringLiteral("%1: %2 with the focus on %3 reaches %4; held by: %5")
                                 .arg(where, keyText, pathOf(target), hit.ownerText, holdersOf(root, key).join(QStringLiteral("; ")));
                }
            }
        }
        return found;
    }

    // The pages and states the window's keys are looked at in.
    struct Place {
        QString where;
        std::function<void()> show;
    };
    QList<Place> places()
    {
        return {
            {QStringLiteral("page configuration"), [this] { window->activateWorkspace(QStringLiteral("hallix")); }},
            {QStringLiteral("tags"), [this] { menuEntry(QStringLiteral("actionShowLeft_tags"))->trigger(); }},
            {QStringLiteral("problems"), [this] { menuEntry(QStringLiteral("actionShowLeft_problems"))->trigger(); }},
            {QStringLiteral("view open"),
             [this] {
                 menuEntry(QStringLiteral("actionShowLeft_views"))->trigger();
                 window->openScreen(QStringLiteral("Main"));
             }},
            // The inspector's rows, each with its own keys.
            {QStringLiteral("component picked"),
             [this] { window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}}); }},
            {QStringLiteral("alarm-pipeline"), [this] { window->activateWorkspace(QStringLiteral("alarm-pipeline")); }},
            {QStringLiteral("reporting"), [this] { window->activateWorkspace(QStringLiteral("reporting")); }},
            {QStringLiteral("scripting"), [this] { window->activateWorkspace(QStringLiteral("scripting")); }},
            {QStringLiteral("named-queries"), [this] { window->activateWorkspace(QStringLiteral("named-queries")); }},
            {QStringLiteral("twilio"), [this] { window->activateWorkspace(QStringLiteral("twilio")); }},
            {QStringLiteral("pipeline open"), [this] { window->openPipeline(QStringLiteral("Keys")); }},
            {QStringLiteral("script open"), [this] { window->openScript(false, QStringLiteral("Tick")); }},
            {QStringLiteral("node script open"), [this] { window->openScript(false, QStringLiteral("Flow")); }},
            {QStringLiteral("query open"), [this] { window->openNamedQueryEditor(QStringLiteral("Recent")); }},
            // Previewing turns the canvas's edit commands off and the preview's own on.
            {QStringLiteral("preview"),
             [this] {
                 window->openScreen(QStringLiteral("Main"));
                 if (QAction *preview = menuEntry(QStringLiteral("actionPreviewMode")); !preview->isChecked())
                     preview->trigger();
             }},
        };
    }
    // Shows the place and waits until it is drawn; a failed wait fails the test.
    void showPlace(const Place &place)
    {
        place.show();
        if (place.where == QLatin1String("view open"))
            QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        if (place.where == QLatin1String("component picked"))
            QTRY_VERIFY_WITH_TIMEOUT(window->findChild<PropertyEditor *>()->findChildren<QLineEdit *>().size() > 3, 30000);
        if (place.where.endsWith(QLatin1String(" open")))
            QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QWidget *>(QStringLiteral("centralStack"))->isVisible(), 30000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
    }
    void leavePlaces()
    {
        if (QAction *preview = menuEntry(QStringLiteral("actionPreviewMode")); preview->isChecked())
            preview->trigger();
        window->activateWorkspace(QStringLiteral("hallix"));
    }

private slots:
    void initTestCase()
    {
        log = std::make_unique<LogCapture>();
        QVERIFY(gw.start());
        // One of each editor's items, so each editor is walked with something open in it.
        QJsonObject plant = gw.project(QStringLiteral("Plant"));
        const QJsonArray nodes{nodegraphtest::node("s", "start", 0, 0),
                               nodegraphtest::node("l", "log", 260, 0, {{"message", "Level high"}, {"level", "info"}}),
                               nodegraphtest::node("e", "end", 520, 0)};
        plant.insert("alarmPipelines", QJsonObject{{"enabled", true},
                                                   {"pipelines", QJsonArray{QJsonObject{{"id", "keys"}, {"name", "Keys"},
                                                                                        {"nodes", nodes}, {"edges", QJsonArray()}}}}});
        plant.insert("namedQueries", QJsonArray{QJsonObject{{"name", "Recent"}, {"sql", "select 1"}}});
        plant.insert("scripts", QJsonArray{QJsonObject{{"name", "Tick"}, {"type", "timer"}, {"intervalSeconds", 60},
                                                       {"body", "def main():\n    pass\n"}},
                                           QJsonObject{{"name", "Flow"}, {"type", "timer"}, {"intervalSeconds", 60},
                                                       {"kind", "node"},
                                                       {"graph", QJsonObject{{"nodes", QJsonArray{nodegraphtest::node("s", "start", 0, 0)}},
                                                                             {"edges", QJsonArray()}}}}});
        QCOMPARE(gw.gateway.call(QStringLiteral("POST"), QStringLiteral("/api/projects/Plant"), plant).status / 100, 2);
        window = openStandInWindow(gw, page);
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        window.reset();
        log.reset();
    }

    // Qt gives a key that two owners hold in one place to neither: it only says so.
    void noKeyIsHeldTwiceAnywhere()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QList<QDockWidget *> hidden;
        for (QDockWidget *dock : window->findChildren<QDockWidget *>())
            if (!dock->isVisible()) {
                dock->show();
                hidden << dock;
            }
        const auto restore = qScopeGuard([&hidden] {
            for (QDockWidget *dock : std::as_const(hidden))
                dock->hide();
        });
        ShortcutProbe probe;
        qApp->installEventFilter(&probe);
        const auto removeProbe = qScopeGuard([&probe] { qApp->removeEventFilter(&probe); });

        QStringList problems;
        int pressed = 0;
        for (const Place &place : places()) {
            showPlace(place);
            if (QTest::currentTestFailed())
                return;
            problems << ambiguousKeys(window.get(), place.where, probe, pressed);
        }
        leavePlaces();
        qInfo() << "keys pressed:" << pressed << "dispatched:" << probe.dispatched;
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
        // The walk pressed the keys, and Qt took many of them for shortcuts.
        QVERIFY(pressed > 1000);
        QVERIFY(probe.dispatched > 100);
    }

    void theDialogsHoldEachKeyOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("place"); // "": as the window is; "view": Main open; "component": a component of it picked
        for (const char *command :
             {"actionNewProject", "actionOpenProject", "actionNewView", "actionNewPage", "actionExportScreens",
              "saveAsTemplateAction", "actionStyleClasses", "actionBrandKit",
              "actionProjectSettings", "actionPreferences", "actionKeyboardShortcuts", "actionDiagnosticConsole",
              "actionAbout", "actionQrLabel", "actionNewUdt", "actionNewNamedQuery", "actionNewPipeline", "actionNewReport",
              "actionAddNotificationContact", "actionAddNotificationRoster", "actionAddEscalationPolicy",
              "actionNewOndiraAgent", "actionNewUserTool", "actionSignInAgain"})
            QTest::newRow(command) << QString::fromLatin1(command) << QString();
        for (const char *command : {"actionViewProperties", "actionDuplicateView", "actionSaveViewAsTemplate",
                                    "actionAddViewToLibrary", "actionFindReplaceBindings"})
            QTest::newRow(command) << QString::fromLatin1(command) << QStringLiteral("view");
        for (const char *command : {"actionEditStyle", "actionConfigureEvents", "actionSaveSelectionAsTemplate",
                                    "actionSaveToLibrary"})
            QTest::newRow(command) << QString::fromLatin1(command) << QStringLiteral("component");
    }
    // A dialog's keys (its buttons', labels' and tabs' Alt letters, its own shortcuts) are its
    // alone while it is up: none may be held twice in it.
    void theDialogsHoldEachKeyOnce()
    {
        QFETCH(QString, command);
        QFETCH(QString, place);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        if (!place.isEmpty()) {
            window->activateWorkspace(QStringLiteral("hallix"));
            window->openScreen(QStringLiteral("Main"));
            QTRY_COMPARE_WITH_TIMEOUT(window->currentViewName(), QStringLiteral("Main"), 30000);
        }
        if (place == QLatin1String("component"))
            window->bridge()->notifyComponentSelected(QStringLiteral("title-1"), {{"screenName", "Main"}});
        QAction *action = menuEntry(command);
        QVERIFY2(action, qPrintable(command));
        // Some entries are enabled as their menu opens.
        QTRY_VERIFY2_WITH_TIMEOUT(([this, action] {
                                      for (QMenu *menu : window->menuBar()->findChildren<QMenu *>())
                                          emit menu->aboutToShow();
                                      return action->isEnabled();
                                  }()),
                                  qPrintable(command), 30000);
        QList<QWidget *> before;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                before << top;
        action->trigger();
        QPointer<QWidget> dialog;
        QTRY_VERIFY2_WITH_TIMEOUT(([&] {
                                      for (QWidget *top : QApplication::topLevelWidgets())
                                          if (top->isVisible() && !before.contains(top) && !qobject_cast<QMenu *>(top)
                                              && top->inherits("QDialog"))
                                              dialog = top;
                                      return !dialog.isNull();
                                  }()),
                                  qPrintable(command), 30000);
        const auto closeIt = qScopeGuard([&dialog] {
            if (auto *shown = qobject_cast<QDialog *>(dialog.data()))
                shown->reject();
        });
        // The window manager may still be handing the window the activation asked for before.
        dialog->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == dialog, 30000);
        ShortcutProbe probe;
        qApp->installEventFilter(&probe);
        int pressed = 0;
        const QStringList problems = ambiguousKeys(dialog, command, probe, pressed);
        qApp->removeEventFilter(&probe);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
        QVERIFY(pressed > 0);
    }

    void theBindingManagerHoldsEachKeyOnce_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("stored");
        // A tag binding with a step of every kind: their rows and cards bring keys of their own.
        const QString tag = QStringLiteral(R"({"type":"tag","path":"[DEFAULT]Line/Speed","transforms":[
            {"type":"map","entries":[{"input":"1","output":"On"},{"input":"0","output":"Off"}]},
            {"type":"format","format":"0.0"},{"type":"expression","expression":"value * 2"},
            {"type":"script","source":"return value + 1"},{"type":"node","graph":{"nodes":[]}}]})");
        QTest::newRow("tag") << int(BindingManagerDialog::TagPage) << tag;
        QTest::newRow("property") << int(BindingManagerDialog::PropertyPage) << tag;
        QTest::newRow("expression") << int(BindingManagerDialog::ExpressionPage)
                                    << QStringLiteral(R"({"type":"expression","expression":"{[DEFAULT]Line/Speed} * 2"})");
        QTest::newRow("script") << int(BindingManagerDialog::ScriptPage)
                                << QStringLiteral(R"({"type":"script","source":"return 1","pollSeconds":5})");
        QTest::newRow("query") << int(BindingManagerDialog::QueryPage) << tag;
        QTest::newRow("history") << int(BindingManagerDialog::HistoryPage) << tag;
    }
    // The binding manager is full of keys standing in for buttons that take no focus.
    void theBindingManagerHoldsEachKeyOnce()
    {
        QFETCH(int, page);
        QFETCH(QString, stored);
        const QVariantMap binding = QJsonDocument::fromJson(stored.toUtf8()).object().toVariantMap();
        QVERIFY(!binding.isEmpty());
        BindingManagerDialog dialog(nullptr, binding, gw.baseUrl(), gw.adminToken(), {}, {}, {}, {}, {}, {}, window.get());
        dialog.switchToPage(page);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
        dialog.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &dialog, 30000);
        QCOMPARE(dialog.currentPage(), page);
        ShortcutProbe probe;
        qApp->installEventFilter(&probe);
        int pressed = 0;
        const QStringList problems = ambiguousKeys(&dialog, QString::fromLatin1(QTest::currentDataTag()), probe, pressed);
        qApp->removeEventFilter(&probe);
        dialog.reject();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
        QVERIFY(pressed > 0);
    }

    // In an open menu a letter takes the entry it marks; two entries marked alike only take turns
    // being highlighted. Each menu of the bar opens with an Alt key of its own.
    void everyMenuHasMnemonicsOfItsOwn()
    {
        // The row menus hold what the panels offer for their current rows.
        menuEntry(QStringLiteral("actionShowLeft_views"))->trigger();
        for (const char *name : {"projectBrowserTree", "tagBrowserTree"}) {
            auto *tree = window->findChild<QAbstractItemView *>(QString::fromLatin1(name));
            QVERIFY2(tree, name);
            QTRY_VERIFY_WITH_TIMEOUT(tree->model() && tree->model()->rowCount() > 0, 30000);
            tree->setCurrentIndex(tree->model()->index(0, 0));
        }
        QList<QMenu *> menus;
        const std::function<void(QMenu *)> gather = [&](QMenu *menu) {
            if (!menu || menus.contains(menu))
                return;
            menus << menu;
            emit menu->aboutToShow();
            for (QAction *action : menu->actions())
                gather(action->menu());
        };
        QStringList problems;
        QSet<QChar> bar;
        for (QAction *top : window->menuBar()->actions()) {
            const QKeySequence key = QKeySequence::mnemonic(top->text());
            if (key.isEmpty())
                problems << QStringLiteral("menu bar: \"%1\" has no Alt key").arg(top->text());
            const QChar letter = top->text().at(top->text().indexOf(QLatin1Char('&')) + 1).toUpper();
            if (!key.isEmpty() && bar.contains(letter))
                problems << QStringLiteral("menu bar: \"%1\" shares its Alt key").arg(top->text());
            bar.insert(letter);
            gather(top->menu());
        }
        // The menus of the window's buttons and the panels' own menus, as they are now.
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
            if (auto *push = qobject_cast<QPushButton *>(button); push && push->menu())
                gather(push->menu());
            else if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->menu())
                gather(tool->menu());
        for (QMenu *menu : std::as_const(menus)) {
            QHash<QKeySequence, QString> taken;
            for (const QAction *action : menu->actions()) {
                if (action->isSeparator() || !action->isVisible())
                    continue;
                const QKeySequence key = QKeySequence::mnemonic(action->text());
                if (key.isEmpty())
                    continue;
                if (taken.contains(key))
                    problems << QStringLiteral("%1: \"%2\" and \"%3\" share %4")
                                    .arg(pathOf(menu), taken.value(key), action->text(), key.toString(QKeySequence::PortableText));
                taken.insert(key, action->text());
            }
        }
        QVERIFY(menus.size() > 20);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // A command with a key but no menu entry is met only by those who know the key. The ones
    // here belong to the editor or field they act on, and are offered there.
    void everyKeyedCommandIsInAMenu()
    {
        // By the action's text (the assistant's keys are unnamed, one set per code editor).
        const QHash<QString, QString> keptByTheirEditor{
            {"Explain", "the code editor's own context menu offers it (its Assist submenu)"},
            {"Fix", "the code editor's own context menu offers it (its Assist submenu)"},
            {"Generate from comment", "the code editor's own context menu offers it (its Assist submenu)"},
            {"Complete", "the code editor's own context menu offers it (its Assist submenu)"}};
        QStringList problems;
        int keyed = 0;
        for (QAction *action : window->findChildren<QAction *>()) {
            if (action->shortcuts().isEmpty())
                continue;
            ++keyed;
            if (!inTheMenus(action) && !keptByTheirEditor.contains(action->text()))
                problems << describe(action) + QLatin1Char(' ') + action->shortcut().toString(QKeySequence::PortableText);
        }
        QVERIFY(keyed >= 40);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // Every command of the window and of the editors in its docks has a way from the keyboard:
    // an entry of the menus (their Alt letters lead there), or a toolbar command with a key of its
    // own. And on every page, in every state walked, no two commands that are on hold one key
    // where one focus reaches both: Qt would run neither and drop the key.
    void everyCommandHasAKeyboardWayAndItsOwnKey()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), 30000));
        QList<QDockWidget *> hidden;
        for (QDockWidget *dock : window->findChildren<QDockWidget *>())
            if (!dock->isVisible()) {
                dock->show();
                hidden << dock;
            }
        const auto restore = qScopeGuard([&hidden] {
            for (QDockWidget *dock : std::as_const(hidden))
                dock->hide();
        });
        // An entry of the menus, also through a submenu added to them from elsewhere (a row's menu mirrored there).
        const std::function<bool(const QAction *, int)> fromTheMenuBar = [&fromTheMenuBar](const QAction *action, int depth) {
            if (inTheMenus(action))
                return true;
            for (QObject *holder : action->associatedObjects())
                if (auto *menu = qobject_cast<QMenu *>(holder); menu && depth < 8 && fromTheMenuBar(menu->menuAction(), depth + 1))
                    return true;
            return false;
        };
        const auto inAToolbar = [](const QAction *action) {
            for (QObject *holder : action->associatedObjects())
                for (QObject *at = holder; at; at = at->parent())
                    if (qobject_cast<QToolBar *>(at))
                        return true;
            return false;
        };
        // By the action's text: the assistant's keys of each code editor, offered by its own menu.
        const QStringList keptByTheirEditor{"Explain", "Fix", "Generate from comment", "Complete"};
        // A module editor's own row repeats commands of the menus.
        const QHash<QString, QString> twins{{"pipelineAdd", "actionNewPipeline"}, {"pipelineRename", "actionRenamePipeline"},
                                            {"pipelineDelete", "actionDeletePipeline"}, {"pipelineZoomIn", "actionZoomIn"},
                                            {"pipelineZoomOut", "actionZoomOut"}, {"pipelineZoomFit", "actionZoomFit"}};
        // A panel button's menu that an entry of the menus opens, the arrows and Return taking it on from there.
        const QHash<QString, QString> openedByAnEntry{{"tagBrowserAddMenu", "actionAddToTags"}};
        const auto inAMenuOpenedByAnEntry = [this, &openedByAnEntry](const QAction *action) {
            for (QObject *holder : action->associatedObjects())
                for (QObject *at = holder; at; at = at->parent())
                    if (openedByAnEntry.contains(at->objectName()))
                        return menuEntry(openedByAnEntry.value(at->objectName())) != nullptr;
            return false;
        };
        QStringList homeless;
        QSet<const QAction *> looked;
        QStringList clashes;
        int commands = 0;
        int keysLive = 0;
        for (const Place &place : places()) {
            showPlace(place);
            if (QTest::currentTestFailed())
                return;
            clashes << keysHeldTwice(window.get(), place.where, keysLive);
            for (QAction *action : window->findChildren<QAction *>()) {
                if (action->isSeparator() || action->menu() || qobject_cast<QWidgetAction *>(action) || looked.contains(action))
                    continue;
                // Shown nowhere and keyed nowhere, an action is no command (an exclusive group's member kept aside).
                if (action->associatedObjects().isEmpty() && action->shortcuts().isEmpty())
                    continue;
                looked.insert(action);
                ++commands;
                const bool keyed = !action->shortcuts().isEmpty();
                // Qt's own parts of a control (a line edit's clear button) are the control's, not commands.
                const bool qtsOwn = action->objectName().startsWith(QLatin1String("_q_"));
                if (!qtsOwn && !fromTheMenuBar(action, 0) && !(inAToolbar(action) && keyed) && !inAMenuOpenedByAnEntry(action)
                    && !menuEntry(twins.value(action->objectName(), QStringLiteral("?")))
                    && !keptByTheirEditor.contains(action->text()))
                    homeless << describe(action);
            }
        }
        leavePlaces();

        // Each dock floated on its own: the window's keys stay live in it, beside the dock's own.
        int floated = 0;
        for (QDockWidget *dock : window->findChildren<QDockWidget *>()) {
            if (!dock->isVisible() || !(dock->features() & QDockWidget::DockWidgetFloatable))
                continue;
            dock->setFloating(true);
            const auto back = qScopeGuard([dock] { dock->setFloating(false); });
            QTRY_VERIFY_WITH_TIMEOUT(dock->isWindow() && dock->isVisible(), 30000);
            clashes << keysHeldTwice(window.get(), dock->objectName() + QStringLiteral(" floating"), keysLive);
            ++floated;
        }
        QVERIFY(floated >= 3);

        // The walk sees a key held twice: one given to the window beside Save's.
        {
            QAction planted(QStringLiteral("Planted"), window.get());
            planted.setObjectName(QStringLiteral("plantedKey"));
            planted.setShortcut(QKeySequence::Save);
            window->addAction(&planted);
            int live = 0;
            const QStringList found = keysHeldTwice(window.get(), QStringLiteral("planted"), live);
            window->removeAction(&planted);
            QCOMPARE(found.size(), 1);
            QVERIFY2(found.first().contains(QLatin1String("plantedKey")) && found.first().contains(QLatin1String("actionSaveProject")),
                     qPrintable(found.first()));
        }
        QVERIFY(commands > 100);
        QVERIFY(keysLive > 100);
        if (!homeless.isEmpty())
            clashes.prepend(QStringLiteral("no menu entry and no key on a toolbar:\n") + homeless.join(QLatin1Char('\n')));
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QLatin1Char('\n'))));
    }

    void theKeysNamedForTheCommandsAreSet_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<QKeySequence>>("keys");
        const auto text = [](std::initializer_list<const char *> keys) {
            QList<QKeySequence> out;
            for (const char *key : keys)
                out << QKeySequence(QString::fromLatin1(key));
            return out;
        };
        const auto standard = [](QKeySequence::StandardKey key) { return QList<QKeySequence>{QKeySequence(key)}; };
        QTest::newRow("new project") << "actionNewProject" << text({"Ctrl+Shift+N"});
        QTest::newRow("open project") << "actionOpenProject" << text({"Ctrl+Shift+O"});
        QTest::newRow("new view") << "actionNewView" << standard(QKeySequence::New);
        QTest::newRow("save project") << "actionSaveProject" << standard(QKeySequence::Save);
        QTest::newRow("save all") << "actionSaveAll" << text({"Ctrl+Shift+S"});
        QTest::newRow("exit") << "actionExit" << text({"Ctrl+Q"});
        QTest::newRow("undo") << "actionUndo" << standard(QKeySequence::Undo);
        QTest::newRow("redo") << "actionRedo" << text({"Ctrl+Y", "Ctrl+Shift+Z"});
        QTest::newRow("cut") << "actionCut" << standard(QKeySequence::Cut);
        QTest::newRow("copy") << "actionCopy" << standard(QKeySequence::Copy);
        QTest::newRow("paste") << "actionPaste" << standard(QKeySequence::Paste);
        QTest::newRow("duplicate") << "actionDuplicate" << text({"Ctrl+D"});
        QTest::newRow("delete") << "actionDelete" << standard(QKeySequence::Delete);
        QTest::newRow("select all") << "actionSelectAll" << standard(QKeySequence::SelectAll);
        QTest::newRow("deselect") << "actionDeselect" << standard(QKeySequence::Deselect);
        QTest::newRow("bring to front") << "actionArrange_front" << text({"Ctrl+Shift+]"});
        QTest::newRow("send to back") << "actionArrange_back" << text({"Ctrl+Shift+["});
        QTest::newRow("bring forward") << "actionArrange_forward" << text({"Ctrl+]"});
        QTest::newRow("send backward") << "actionArrange_backward" << text({"Ctrl+["});
        QTest::newRow("group") << "actionGroup" << text({"Ctrl+G"});
        QTest::newRow("ungroup") << "actionUngroup" << text({"Ctrl+Shift+G"});
        QTest::newRow("style classes") << "actionStyleClasses" << text({"Ctrl+Shift+C"});
        QTest::newRow("find / replace bindings") << "actionFindReplaceBindings" << text({"Ctrl+H"});
        QTest::newRow("search project") << "actionSearchProject" << text({"Ctrl+K"});
        QTest::newRow("zoom in") << "actionZoomIn" << QList<QKeySequence>{QKeySequence(QKeySequence::ZoomIn), QKeySequence(QStringLiteral("Ctrl+="))};
        QTest::newRow("zoom out") << "actionZoomOut" << standard(QKeySequence::ZoomOut);
        QTest::newRow("actual size") << "actionZoomActual" << text({"Ctrl+0"});
        QTest::newRow("zoom to fit") << "actionZoomFit" << text({"Ctrl+9"});
        QTest::newRow("reload designer") << "actionReloadDesigner" << text({"Ctrl+R"});
        QTest::newRow("preview mode") << "actionPreviewMode" << text({"F5"});
        QTest::newRow("render preview") << "actionRenderPreview" << text({"Ctrl+Shift+P"});
        QTest::newRow("render report") << "actionRenderReport" << text({"Ctrl+Shift+R"});
    }
    // Exactly these keys, in this order: the first is the one the menus and the shortcut list show.
    void theKeysNamedForTheCommandsAreSet()
    {
        QFETCH(QString, command);
        QFETCH(QList<QKeySequence>, keys);
        QAction *action = menuEntry(command);
        QVERIFY2(action, qPrintable(command));
        QCOMPARE(action->shortcuts(), keys);
    }
};

TESSAN_TEST(TestCommandKeysRoad)

} // namespace commandkeysroad
#include "TestCommandKeysRoad.moc"
