// The designer's docks on a 1366x768 laptop, unscaled and at 150 % (911x512 to the program),
// against the real gateway: with the Ondira chat and the proposals open every dock lies on the
// screen, and the Properties dock shows each row's name whole and its fields where it can show
// or scroll to them, a name over its field where both do not fit side by side. The central
// editors show their commands whole, the named-query form its "Run query" without scrolling.
#include "LaptopRoad.h"
#include "TessanTestRegistry.h"
#include "WindowFixture.h"

#include "app/TessanMainWindow.h"
#include "inspector/PropertyEditor.h"

#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace docklayoutroad {

using namespace ostrel::tessan;
using namespace windowtest;

namespace {

constexpr int kWaitMs = 30000;

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Where an image of a widget holds ink: pixels far from its ground (the colour at its corner).
QRect inkIn(const QImage &image)
{
    const QImage shot = image.convertToFormat(QImage::Format_RGB32);
    if (shot.isNull())
        return {};
    const QColor ground = shot.pixelColor(0, 0);
    QRect ink;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::max({qAbs(c.red() - ground.red()), qAbs(c.green() - ground.green()), qAbs(c.blue() - ground.blue())}) > 64)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

} // namespace

class DockLayoutRoad
{
public:
    RoadGateway gw;
    StandInPage page;
    std::unique_ptr<TessanMainWindow> window;

    bool open()
    {
        if (!gw.start())
            return false;
        window = openStandInWindow(gw, page);
        return window != nullptr;
    }

    QString size() const
    {
        return qApp->primaryScreen()->devicePixelRatio() > 1.0 ? QStringLiteral("150") : QStringLiteral("1366");
    }

    // What lies past the screen: the window's frame, or a shown dock's frame or its contents
    // squeezed below the least they need (a pixel of rounding at 1.5x aside).
    QString pastTheScreen() const
    {
        const QRect room = window->screen()->availableGeometry();
        QStringList problems;
        if (!room.contains(window->frameGeometry()))
            problems << QStringLiteral("the window %1 (least %2x%3) outside %4")
                            .arg(rectText(window->frameGeometry()))
                            .arg(window->minimumSizeHint().width())
                            .arg(window->minimumSizeHint().height())
                            .arg(rectText(room));
        for (QDockWidget *dock : window->findChildren<QDockWidget *>()) {
            if (!dock->isVisible() || dock->visibleRegion().isEmpty())
                continue;
            const QRect at(dock->mapToGlobal(QPoint(0, 0)), dock->size());
            if (!room.contains(at))
                problems << QStringLiteral("%1 at %2 outside %3").arg(dock->objectName(), rectText(at), rectText(room));
            if (QWidget *content = dock->widget(); content && content->height() < content->minimumSizeHint().height() - 1)
                problems << QStringLiteral("%1 is %2 px high, its contents need %3")
                                .arg(dock->objectName())
                                .arg(content->height())
                                .arg(content->minimumSizeHint().height());
        }
        return problems.join(QStringLiteral("; "));
    }

    // The chat and the proposals open beside the Components and Properties docks.
    void chatAndProposalsFit()
    {
        auto *chat = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        auto *proposals = window->findChild<QDockWidget *>(QStringLiteral("dockOndiraProposals"));
        auto *properties = window->findChild<QDockWidget *>(QStringLiteral("dockProperties"));
        auto *ask = window->findChild<QAction *>(QStringLiteral("actionAskOndira"));
        auto *review = window->findChild<QAction *>(QStringLiteral("actionReviewProposals"));
        QVERIFY(chat && proposals && properties && ask && review);
        ask->trigger();
        review->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(chat->isVisible() && proposals->isVisible() && properties->isVisible(), kWaitMs);
        QString problems;
        const bool fits = QTest::qWaitFor([&] { return (problems = pastTheScreen()).isEmpty(); }, 20000);
        ostrel::test::screenshotAs(QStringLiteral("dock-layout-chat-proposals-%1.png").arg(size()));
        QVERIFY2(fits, qPrintable(problems));
        // The places stay: the chat in the right column, the proposals at the bottom.
        QCOMPARE(window->dockWidgetArea(chat), Qt::RightDockWidgetArea);
        QCOMPARE(window->dockWidgetArea(proposals), Qt::BottomDockWidgetArea);
        QCOMPARE(window->dockWidgetArea(properties), Qt::RightDockWidgetArea);
        chat->hide();
        proposals->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!chat->isVisible() && !proposals->isVisible(), kWaitMs);
    }

    // Each left page and each bottom dock in turn, beside the Components and Properties docks:
    // no text or button cut in any dock on show, every dock on the screen.
    void everyDockShowsWhole()
    {
        auto *sourceControl = window->findChild<QDockWidget *>(QStringLiteral("dockSourceControl"));
        auto *proposals = window->findChild<QDockWidget *>(QStringLiteral("dockOndiraProposals"));
        auto *chat = window->findChild<QDockWidget *>(QStringLiteral("dockOndira"));
        QVERIFY(sourceControl && proposals && chat);
        QStringList problems;
        const auto walk = [&](const QString &step) {
            QString found;
            (void)QTest::qWaitFor([&] {
                QStringList now;
                for (QDockWidget *dock : window->findChildren<QDockWidget *>())
                    if (dock->isVisible() && !dock->visibleRegion().isEmpty())
                        if (const QString cut = layoutProblems(dock); !cut.isEmpty())
                            now << dock->objectName() + QStringLiteral(": ") + cut;
                if (const QString past = pastTheScreen(); !past.isEmpty())
                    now << past;
                found = now.join(QStringLiteral("; "));
                return found.isEmpty();
            }, 5000);
            ostrel::test::screenshotAs(QStringLiteral("dock-layout-walk-%1-%2.png").arg(step, size()));
            if (!found.isEmpty())
                problems << step + QStringLiteral(": ") + found;
        };
        for (const QString &tab : {QStringLiteral("views"), QStringLiteral("tags"), QStringLiteral("problems")}) {
            window->showLeftDockTab(tab);
            walk(tab);
        }
        // Each workspace's own central page and side pages.
        for (const QString &workspace : {QStringLiteral("alarm-pipeline"), QStringLiteral("reporting"),
                                         QStringLiteral("scripting"), QStringLiteral("named-queries"),
                                         QStringLiteral("hallix")}) {
            window->activateWorkspace(workspace);
            walk(workspace);
        }
        window->showLeftDockTab(QStringLiteral("views"));
        for (QDockWidget *dock : {sourceControl, proposals, chat}) {
            dock->show();
            dock->raise();
            QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible() && !dock->visibleRegion().isEmpty(), kWaitMs);
            walk(dock->objectName());
            dock->hide();
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // What of the central editor on show is cut: a button, field or label of which the screen
    // shows only a part (clipped by a bar that does not scroll, or past the window's edge). And in
    // the whole window, a hint of set lines one of which breaks to leave a word alone on a line.
    QString editorCuts() const
    {
        QWidget *central = window->centralWidget();
        QStringList cuts;
        const auto named = [](const QWidget *w) {
            return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
        };
        const QRect room = window->screen()->availableGeometry();
        for (QWidget *w : central->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QLabel *>(w);
            if (!control || !w->isVisible() || w->window() != window.get())
                continue;
            // An empty label shows nothing to cut.
            if (auto *label = qobject_cast<QLabel *>(w); label && label->text().isEmpty() && label->pixmap().isNull())
                continue;
            // Rows a list or a scrolling page holds are reached by scrolling.
            bool scrolls = false;
            for (QWidget *up = w->parentWidget(); up && up != central && !scrolls; up = up->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(up))
                    scrolls = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            if (qobject_cast<QAbstractButton *>(w) && w->width() < w->minimumSizeHint().width())
                cuts << QStringLiteral("%1 squeezed to %2 px of %3").arg(named(w)).arg(w->width()).arg(w->minimumSizeHint().width());
            // A label needs the room of its text, a control all of itself.
            auto *label = qobject_cast<QLabel *>(w);
            const QRect needs(QPoint(0, 0), label ? w->size().boundedTo(label->sizeHint()) : w->size());
            const QRect at(w->mapToGlobal(QPoint(0, 0)), needs.size());
            if (!scrolls && !w->visibleRegion().isEmpty() && (!w->visibleRegion().boundingRect().contains(needs) || !room.contains(at)))
                cuts << QStringLiteral("%1 in %2 shows %3 of %4x%5")
                            .arg(named(w), named(w->parentWidget()), rectText(w->visibleRegion().boundingRect()))
                            .arg(w->width())
                            .arg(w->height());
        }
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (!label->isVisible() || !label->wordWrap() || !label->text().contains(QLatin1Char('\n')))
                continue;
            const QFontMetrics metrics = label->fontMetrics();
            for (const QString &line : label->text().split(QLatin1Char('\n'))) {
                // Where word wrap breaks the line, what goes on its last part.
                QString last;
                for (const QString &word : line.split(QLatin1Char(' ')))
                    last = last.isEmpty() || metrics.horizontalAdvance(last + QLatin1Char(' ') + word) > label->contentsRect().width()
                               ? word
                               : last + QLatin1Char(' ') + word;
                if (last != line && !last.contains(QLatin1Char(' ')))
                    cuts << QStringLiteral("\"%1\" leaves \"%2\" alone (%3 px in %4)")
                                .arg(line, last)
                                .arg(metrics.horizontalAdvance(line))
                                .arg(label->contentsRect().width());
            }
        }
        return cuts.join(QStringLiteral("; "));
    }

    // Each workspace's central editor, its commands and texts whole on the screen.
    void everyEditorShowsWhole()
    {
        QStringList problems;
        for (const WorkspaceDefinition &definition : workspaceDefinitions()) {
            const QString &workspace = definition.id;
            window->activateWorkspace(workspace);
            QString found;
            const bool whole = QTest::qWaitFor([&] { return (found = editorCuts()).isEmpty(); }, 5000);
            ostrel::test::screenshotAs(QStringLiteral("editor-layout-%1-%2.png").arg(workspace, size()));
            if (!whole)
                problems << workspace + QStringLiteral(": ") + found;
        }
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // The named-query form as the workspace opens it: "Run query" and the results under it are
    // in view with the page not scrolled, the results with room for a row or more.
    void namedQueryRunInView()
    {
        window->activateWorkspace(QStringLiteral("named-queries"));
        auto *page = window->findChild<QScrollArea *>(QStringLiteral("namedQueryPage"));
        auto *run = window->findChild<QPushButton *>(QStringLiteral("namedQueryRun"));
        auto *results = window->findChild<QWidget *>(QStringLiteral("namedQueryResults"));
        QVERIFY(page && run && results);
        QTRY_VERIFY_WITH_TIMEOUT(run->isVisible() && page->isVisible(), kWaitMs);
        page->verticalScrollBar()->setValue(0);
        const auto outOfView = [&] {
            QStringList out;
            const QRect view = page->viewport()->rect();
            const QRect at(run->mapTo(page->viewport(), QPoint(0, 0)), run->size());
            if (!view.contains(at))
                out << QStringLiteral("\"Run query\" at %1 in a page of %2 (the form needs %3 px)")
                           .arg(rectText(at), rectText(view))
                           .arg(page->widget()->minimumSizeHint().height());
            const QRect table(results->mapTo(page->viewport(), QPoint(0, 0)), results->size());
            if (view.intersected(table).height() < 2 * run->height())
                out << QStringLiteral("the results show %1 px high").arg(view.intersected(table).height());
            // The definition above scrolls only when the results are down to their least.
            auto *definition = window->findChild<QScrollArea *>(QStringLiteral("namedQueryDefinition"));
            if (!definition)
                out << QStringLiteral("no scrolling definition above \"Run query\"");
            else if (definition->verticalScrollBar()->isVisible() && results->height() > results->minimumSizeHint().height())
                out << QStringLiteral("the definition scrolls beside results %1 px high").arg(results->height());
            if (const QString cut = layoutProblems(page); !cut.isEmpty())
                out << cut;
            return out.join(QStringLiteral("; "));
        };
        QString problem;
        const bool inView = QTest::qWaitFor([&] { return (problem = outOfView()).isEmpty(); }, 5000);
        ostrel::test::screenshotAs(QStringLiteral("editor-layout-named-query-run-%1.png").arg(size()));
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY2(inView, qPrintable(problem));
    }

    void menuArrowsClearTheirTexts_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tool");
        QTest::newRow("new script") << QStringLiteral("scripting") << QStringLiteral("toolbarNewScript") << QString();
        QTest::newRow("pipe kind") << QStringLiteral("hallix") << QStringLiteral("toolbarPipeKind")
                                   << QStringLiteral("actionTool_pipe-edit");
    }

    // A toolbar button that opens its menu draws the menu's arrow beside its text, not over it:
    // the ink of the arrow alone (the button drawn without its text) keeps clear of the ink of
    // the text alone (drawn without its menu), a pixel apart at least.
    void menuArrowsClearTheirTexts()
    {
        QFETCH(QString, workspace);
        QFETCH(QString, button);
        QFETCH(QString, tool);
        window->activateWorkspace(workspace);
        if (!tool.isEmpty()) {
            window->openScreen(QStringLiteral("Main"));
            auto *action = window->findChild<QAction *>(tool);
            QVERIFY(action);
            QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWaitMs);
            action->trigger();
        }
        auto *shown = window->findChild<QToolButton *>(button);
        QVERIFY(shown);
        QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible() && shown->menu(), kWaitMs);
        QCursor::setPos(window->mapToGlobal(window->rect().bottomLeft()));
        QTRY_VERIFY_WITH_TIMEOUT(!shown->underMouse(), kWaitMs);
        ostrel::test::screenshotAs(QStringLiteral("editor-layout-menu-arrow-%1-%2.png").arg(button, size()));
        // Drawn on the toolbar's ground at the size the toolbar gives it, before its layout hears
        // of the changes.
        const QString text = shown->text();
        QMenu *menu = shown->menu();
        shown->setText(QString());
        const QImage arrowAlone = shown->parentWidget()->grab(shown->geometry()).toImage();
        shown->setText(text);
        shown->setMenu(nullptr);
        const QImage textAlone = shown->parentWidget()->grab(shown->geometry()).toImage();
        shown->setMenu(menu);
        const QRect arrow = inkIn(arrowAlone);
        const QRect letters = inkIn(textAlone);
        if (!tool.isEmpty())
            window->findChild<QAction *>(QStringLiteral("actionTool_select"))->trigger();
        window->activateWorkspace(QStringLiteral("hallix"));
        QVERIFY2(!arrow.isEmpty() && !letters.isEmpty(), qPrintable(QStringLiteral("arrow %1, text %2").arg(rectText(arrow), rectText(letters))));
        QVERIFY2(!arrow.adjusted(-1, -1, 1, 1).intersects(letters),
                 qPrintable(QStringLiteral("the arrow at %1 touches the text at %2 (device pixels of %3x%4)")
                                .arg(rectText(arrow), rectText(letters))
                                .arg(textAlone.width())
                                .arg(textAlone.height())));
    }

    // The page configuration with its hint, the shared settings and a page's form: the editor is
    // no wider than the page that holds it (which does not scroll sideways), so the strip of
    // recently modified views and its heading show whole; the strip's cards scroll inside it.
    void pageConfigurationShowsWhole()
    {
        window->showPageConfiguration();
        auto *page = window->findChild<QScrollArea *>(QStringLiteral("pageConfigurationPage"));
        auto *list = window->findChild<QListWidget *>(QStringLiteral("pageList"));
        QVERIFY(page && list);
        QTRY_VERIFY_WITH_TIMEOUT(page->isVisible() && list->count() > 2, kWaitMs);
        auto *recent = page->findChild<QWidget *>(QStringLiteral("pageRecentArea"));
        auto *strip = page->findChild<QWidget *>(QStringLiteral("pageRecentStrip"));
        QVERIFY(recent && strip);
        const auto cuts = [&] {
            QStringList out;
            QWidget *editor = page->widget();
            if (editor->width() > page->viewport()->width())
                out << QStringLiteral("the editor is %1 px wide (least %2) in a page of %3")
                           .arg(editor->width())
                           .arg(editor->minimumSizeHint().width())
                           .arg(page->viewport()->width());
            // Down it scrolls only for rows that need more than the page is high.
            if (page->verticalScrollBar()->maximum() > 0 && editor->minimumSizeHint().height() <= page->viewport()->height())
                out << QStringLiteral("the page scrolls %1 px down, its rows need %2 of %3")
                           .arg(page->verticalScrollBar()->maximum())
                           .arg(editor->minimumSizeHint().height())
                           .arg(page->viewport()->height());
            for (QLabel *label : recent->findChildren<QLabel *>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                const bool inStrip = strip->isAncestorOf(label);
                const QRect shown = label->visibleRegion().boundingRect();
                if (label->width() < label->sizeHint().width()
                    || label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()
                    || (!inStrip && shown.size() != label->size()))
                    out << QStringLiteral("\"%1\" %2x%3 needs %4 px, shows %5")
                               .arg(label->text().left(40))
                               .arg(label->width())
                               .arg(label->height())
                               .arg(label->fontMetrics().horizontalAdvance(label->text()))
                               .arg(rectText(shown));
            }
            return out.join(QStringLiteral("; "));
        };
        QStringList problems;
        for (const int row : {-1, 0, 2}) {
            list->setCurrentRow(row);
            QString found;
            const bool whole = QTest::qWaitFor([&] { return (found = cuts()).isEmpty(); }, 5000);
            ostrel::test::screenshotAs(QStringLiteral("editor-layout-page-configuration-%1-%2.png").arg(row + 1).arg(size()));
            if (!whole)
                problems << QStringLiteral("row %1: %2").arg(row).arg(found);
        }
        window->openScreen(QStringLiteral("Main"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    // A margin's and a corner radius's four fields, of a fixed width side by side: under their
    // name they take the row's whole width, so the Properties dock shows them whole where it is
    // as wide as they are, and scrolls sideways only for what they lack where it is narrower.
    void boxFieldsInView()
    {
        PropertyEditor *inspector = window->propertyInspector();
        inspector->populateFromJson(QStringLiteral("l1"),
                                    {{"id", "l1"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 120}, {"height", 40},
                                     {"screenName", "Main"},
                                     {"style", QVariantMap{{"margin", "4px 8px"}, {"borderRadius", "6px"}}}});
        inspector->setInspectorCategory(QStringLiteral("style"));
        auto *scroll = inspector->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        QVERIFY(scroll);
        QTRY_COMPARE_WITH_TIMEOUT(scroll->widget()->findChildren<BoxModelEditor *>().size(), 2, kWaitMs);
        // Once the form has taken the rows in: it is as wide as the four fields at least.
        QTRY_VERIFY_WITH_TIMEOUT(scroll->widget()->minimumSizeHint().width()
                                     >= scroll->widget()->findChild<BoxModelEditor *>()->minimumSizeHint().width(),
                                 kWaitMs);
        const auto cuts = [&] {
            QStringList out;
            const int view = scroll->viewport()->width();
            const int scrolled = scroll->horizontalScrollBar()->isVisible() ? scroll->horizontalScrollBar()->maximum() : 0;
            for (BoxModelEditor *box : scroll->widget()->findChildren<BoxModelEditor *>()) {
                if (!box->isVisible())
                    return QStringLiteral("a box editor is hidden");
                // The row keeps 6 px after its field.
                const int lacking = std::max(0, box->minimumSizeHint().width() + 6 - view);
                // What the form makes the dock scroll, once its policy follows.
                const int needs = std::max(scrolled, scroll->widget()->minimumSizeHint().width() - view);
                if (needs > lacking)
                    out << QStringLiteral("the dock scrolls %1 px sideways, the four fields lack %2 (%3 px in %4)")
                               .arg(needs)
                               .arg(lacking)
                               .arg(box->minimumSizeHint().width())
                               .arg(view);
                for (int i = 0; i < 4; ++i) {
                    QLineEdit *field = box->field(i);
                    const int right = field->mapTo(scroll->viewport(), QPoint(field->width(), 0)).x()
                                      + scroll->horizontalScrollBar()->value();
                    if (right > view + scrolled)
                        out << QStringLiteral("field %1 ends at %2, the dock reaches %3").arg(i).arg(right).arg(view + scrolled);
                }
            }
            return out.join(QStringLiteral("; "));
        };
        QString found;
        const bool whole = QTest::qWaitFor([&] { return (found = cuts()).isEmpty(); }, 5000);
        ostrel::test::screenshotAs(QStringLiteral("dock-layout-properties-box-fields-%1.png").arg(size()));
        inspector->setInspectorCategory(QStringLiteral("props"));
        inspector->clearJsonSelection();
        QVERIFY2(whole, qPrintable(found));
    }

    // The names of the Properties dock's rows on show that it cuts: shortened with "…" or
    // wider than their label.
    QString cutNames() const
    {
        auto *scroll = window->propertyInspector()->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        QStringList cuts;
        for (QLabel *label : scroll->widget()->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->textFormat() == Qt::RichText || label->text().isEmpty())
                continue;
            const QString full = label->property("fullText").toString();
            const QString shown = full.isEmpty() ? label->text() : full;
            // A wrapped name needs room for its longest word and the height of all its lines.
            int needs = 0;
            for (const QString &word : label->wordWrap() ? shown.split(QLatin1Char(' ')) : QStringList{shown})
                needs = std::max(needs, label->fontMetrics().horizontalAdvance(word));
            const bool tooShort = label->wordWrap() && label->heightForWidth(label->width()) > label->height();
            if ((!full.isEmpty() && label->text() != full) || needs > label->contentsRect().width() || tooShort)
                cuts << QStringLiteral("\"%1\" (%2 px in %3)")
                            .arg(full.isEmpty() ? label->text() : full)
                            .arg(needs)
                            .arg(label->contentsRect().width());
        }
        return cuts.join(QStringLiteral(", "));
    }

    // The fields of the Properties dock on show that lie, in part, where neither the dock nor
    // its scrolling reaches.
    QString cutFields() const
    {
        auto *scroll = window->propertyInspector()->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        const int reach = scroll->viewport()->width()
                          + (scroll->horizontalScrollBar()->isVisible() ? scroll->horizontalScrollBar()->maximum() : 0);
        QStringList cuts;
        // Sideways scrolling only for a value longer than the dock is wide: the rows fit otherwise,
        // a name over its field where the two do not fit side by side.
        QWidget *column = scroll->widget();
        // The four fields of a margin or a corner radius stand side by side at their fixed width.
        bool widened = false;
        for (QWidget *w : column->findChildren<QWidget *>())
            widened = widened || (w->isVisible() && (w->property("widenedToText").toBool() || qobject_cast<BoxModelEditor *>(w)));
        if (!widened && column->minimumSizeHint().width() > scroll->viewport()->width())
            cuts << QStringLiteral("the rows need %1 px, the dock shows %2")
                        .arg(column->minimumSizeHint().width())
                        .arg(scroll->viewport()->width());
        if (column->width() > std::max(scroll->viewport()->width(), column->minimumSizeHint().width()))
            cuts << QStringLiteral("the form is %1 px wide, its rows need %2, the dock shows %3")
                        .arg(column->width())
                        .arg(column->minimumSizeHint().width())
                        .arg(scroll->viewport()->width());
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
            const bool field = qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)
                               || qobject_cast<QCheckBox *>(w)
                               || (qobject_cast<QLineEdit *>(w) && !qobject_cast<QAbstractSpinBox *>(w->parentWidget())
                                   && !qobject_cast<QComboBox *>(w->parentWidget()));
            if (!field || !w->isVisible())
                continue;
            const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)) + QPoint(scroll->horizontalScrollBar()->value(), 0),
                           w->size());
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
            if (at.right() >= reach)
                cuts << QStringLiteral("%1 ends at %2, the dock reaches %3").arg(name).arg(at.right()).arg(reach);
        }
        return cuts.join(QStringLiteral(", "));
    }

    void propertyRowsReadable_data()
    {
        QTest::addColumn<QVariantMap>("component");
        QTest::newRow("label") << QVariantMap{{"id", "l1"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 120},
                                              {"height", 40}, {"screenName", "Main"},
                                              {"props", QVariantMap{{"text", "Pump 12"}, {"longPressMs", 1200},
                                                                    {"qualityMark", "standard"}}},
                                              {"style", QVariantMap{{"margin", "4px 8px"}, {"borderRadius", "6px"},
                                                                    {"fontSize", "14px"}, {"textAlign", "center"}}}};
        QTest::newRow("button") << QVariantMap{{"id", "b1"}, {"type", "button"}, {"x", 10}, {"y", 8}, {"width", 120},
                                               {"height", 40}, {"screenName", "Main"},
                                               {"props", QVariantMap{{"text", "Cancel"}}}};
    }

    // In every category of the Properties dock at the width the window gives it, each row's
    // name shows whole and each field lies where the dock shows it or scrolls to it.
    void propertyRowsReadable()
    {
        QFETCH(QVariantMap, component);
        PropertyEditor *inspector = window->propertyInspector();
        auto *tabs = inspector->findChild<InspectorTabBar *>();
        QVERIFY(tabs);
        inspector->populateFromJson(component.value("id").toString(), component);
        QTRY_VERIFY_WITH_TIMEOUT(tabs->isVisible(), kWaitMs);
        QStringList problems;
        for (const QString &category : InspectorTabBar::defaultCategories()) {
            if (!tabs->isCategoryEnabled(category))
                continue;
            inspector->setInspectorCategory(category);
            QTRY_COMPARE_WITH_TIMEOUT(tabs->currentCategory(), category, kWaitMs);
            QString cuts;
            const bool whole = QTest::qWaitFor([&] {
                cuts = QStringList{cutNames(), cutFields()}.join(QLatin1Char(' ')).trimmed();
                return cuts.isEmpty();
            }, 5000);
            ostrel::test::screenshotAs(QStringLiteral("dock-layout-properties-%1-%2-%3.png")
                                           .arg(QString::fromLatin1(QTest::currentDataTag()), category, size()));
            if (!whole)
                problems << category + QStringLiteral(": ") + cuts;
        }
        inspector->setInspectorCategory(QStringLiteral("props"));
        inspector->clearJsonSelection();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }
};

class TestDockLayoutRoad : public QObject
{
    Q_OBJECT
    DockLayoutRoad road;

private slots:
    void initTestCase() { QVERIFY(road.open()); }
    void cleanupTestCase() { road.window.reset(); }
    // First: the docks as the window opens them.
    void propertyRowsReadable_data() { road.propertyRowsReadable_data(); }
    void propertyRowsReadable() { road.propertyRowsReadable(); }
    void boxFieldsInView() { road.boxFieldsInView(); }
    void chatAndProposalsFit() { road.chatAndProposalsFit(); }
    void everyDockShowsWhole() { road.everyDockShowsWhole(); }
    void everyEditorShowsWhole() { road.everyEditorShowsWhole(); }
    void namedQueryRunInView() { road.namedQueryRunInView(); }
    void menuArrowsClearTheirTexts_data() { road.menuArrowsClearTheirTexts_data(); }
    void menuArrowsClearTheirTexts() { road.menuArrowsClearTheirTexts(); }
    void pageConfigurationShowsWhole() { road.pageConfigurationShowsWhole(); }
};

class TestDockLayoutLaptopScaleRoad : public QObject
{
    Q_OBJECT
    DockLayoutRoad road;

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->primaryScreen()->devicePixelRatio(), 1.5);
        QVERIFY(road.open());
    }
    void cleanupTestCase() { road.window.reset(); }
    // First: the docks as the window opens them.
    void propertyRowsReadable_data() { road.propertyRowsReadable_data(); }
    void propertyRowsReadable() { road.propertyRowsReadable(); }
    void boxFieldsInView() { road.boxFieldsInView(); }
    void chatAndProposalsFit() { road.chatAndProposalsFit(); }
    void everyDockShowsWhole() { road.everyDockShowsWhole(); }
    void everyEditorShowsWhole() { road.everyEditorShowsWhole(); }
    void namedQueryRunInView() { road.namedQueryRunInView(); }
    void menuArrowsClearTheirTexts_data() { road.menuArrowsClearTheirTexts_data(); }
    void menuArrowsClearTheirTexts() { road.menuArrowsClearTheirTexts(); }
    void pageConfigurationShowsWhole() { road.pageConfigurationShowsWhole(); }
};

TESSAN_TEST(TestDockLayoutRoad)
TESSAN_TEST(TestDockLayoutLaptopScaleRoad)

} // namespace docklayoutroad
#include "TestDockLayoutRoad.moc"
