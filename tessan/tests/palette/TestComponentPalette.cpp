// The palette on its own: the 54 component rows of the catalogue, the search
// with its "No matches", double-clicks, the rubber band, and the templates
// section with its groups, order, message rows and context menu.
#include "NestedLoopGuard.h"
#include "PaletteFixture.h"
#include "TessanTestRegistry.h"
#include "WorkerStepHold.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QAction>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace componentpalette {

using namespace ostrel::tessan;
using namespace ostrel::tessan::palette;
using namespace palettetest;
using palettetemplate::Entry;
using palettetemplate::Source;

namespace {

// Builds an entry as setTemplates() takes it. The defaults describe a plain component template
// with no category and no placeholders, so a test spells out just what it is about: kind "screen"
// changes the subtitle and the category, and the number of placeholders becomes the "2 tags" of
// the subtitle.
Entry gatewayEntry(const QString &id, const QString &name, Source source, const QString &category = {},
                   const QString &kind = QStringLiteral("component"), const QStringList &placeholders = {})
{
    Entry entry;
    entry.id = id;
    entry.name = name;
    entry.source = source;
    entry.category = category;
    entry.kind = kind;
    entry.placeholders = placeholders;
    return entry;
}

// A project template holding one 80 by 20 label and no "thumbnailPng", so the palette has to
// sketch it. Tests that need a picture or other components put those keys into the returned map.
QVariantMap libraryItem(const QString &id, const QString &name)
{
    return {{"id", id}, {"name", name}, {"kind", "snapshot"},
            {"components", QVariantList{QVariantMap{{"id", "c"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 80}, {"height", 20}}}}};
}

// Direct children only, hidden ones included, in tree order. A null item gives an empty list, so a
// missing section shows up as a failed comparison instead of a crash.
QStringList childTexts(QTreeWidgetItem *item)
{
    QStringList out;
    for (int i = 0; item && i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and around every row of a
// data-driven one, so each run has a palette of its own and may leave it changed, or even
// destroyed, without touching the next.
class TestComponentPalette : public QObject
{
    Q_OBJECT

    std::unique_ptr<ComponentPalette> m_palette;
    // How often the palette has asked for the assistant's icon. Tests compare it before and after
    // a step, because building the palette may already have asked.
    int m_iconRequests = 0;

    // Looked up by object name on each call, so the helpers keep no pointer that could outlive the
    // palette. They need a live m_palette and must not be called once a test has reset it.
    QLineEdit *search() { return m_palette->findChild<QLineEdit *>("componentPaletteSearch"); }
    QLabel *noMatches() { return m_palette->findChild<QLabel *>("componentPaletteNoMatches"); }
    // In the coordinates of the tree's viewport, which is where the mouse events are sent. The row
    // has to be laid out and scrolled into view first, or the point misses it.
    QPoint centreOf(QTreeWidgetItem *item) { return paletteTree(*m_palette)->visualItemRect(item).center(); }

    // The menu that pops up for the row without waiting: up once the request returns.
    QMenu *menuOf(QTreeWidgetItem *row)
    {
        // Set up before the request so that it sees the whole of it. A menu that ran a loop of its
        // own before the signal returned counts as no menu here, even if a popup is up by then.
        tessantest::NestedLoopGuard guard;
        emit paletteTree(*m_palette)->customContextMenuRequested(centreOf(row));
        return guard.nested == 0 ? qobject_cast<QMenu *>(QApplication::activePopupWidget()) : nullptr;
    }

    // Opens the row's menu, picks the entry (empty: none) and hands back the entries it held.
    QStringList pickFromMenu(QTreeWidgetItem *row, const QString &entry)
    {
        // The texts are collected before anything is picked, because the menu closes on the pick
        // and may not outlive it.
        QMenu *menu = menuOf(row);
        // A list no real menu holds: the caller's comparison then fails with a readable reason
        // instead of going on with a null menu.
        if (!menu)
            return {QStringLiteral("(no menu up)")};
        QStringList texts;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
            if (action->text() == entry)
                chosen = action;
        }
        // Return on the active action goes the way a user's key does, closing the menu as well as
        // triggering the entry. Without a match the menu is closed by hand, since a popup left up
        // would be taken for the next one asked for.
        if (chosen) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
        return texts;
    }

private slots:
    void init()
    {
        // Cleared before the palette is built, since its constructor may already call the icon
        // function that counts.
        m_iconRequests = 0;
        // No parent widget, so the unique_ptr is the one owner. The icon function captures this,
        // which holds because cleanup() destroys the palette while the test object still lives.
        m_palette = std::make_unique<ComponentPalette>(nullptr, [this](int size) {
            ++m_iconRequests;
            return QIcon(QPixmap(size, size));
        });
        // Shown at a fixed size because the tests depend on geometry and visibility: row
        // rectangles need a layout, and isVisible() on a child is false while its window is
        // hidden.
        m_palette->resize(300, 700);
        m_palette->show();
    }
    // Also runs after a test that destroyed the palette itself; resetting an empty pointer does
    // nothing.
    void cleanup() { m_palette.reset(); }

    void everyTypeOnceFromTheCatalogue()
    {
        QTreeWidget *tree = paletteTree(*m_palette);
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Components"));
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Process"));
        QCOMPARE(tree->topLevelItem(2)->text(0), QStringLiteral("Containers"));
        // A set of 54 different values with lowest 0 and highest 53 can only be 0 to 53 without a
        // gap. The set would swallow a repeated row; the row count of 54 in searchByWords() covers
        // that.
        QSet<int> values;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, RowKindRole).toInt() == Component) {
                const int value = (*it)->data(0, ComponentTypeRole).toInt();
                values.insert(value);
                // The same table the window's handler reads.
                QVERIFY(!componentTypeId(value).isEmpty());
            }
        QCOMPARE(values.size(), 54);
        QCOMPARE(*std::min_element(values.cbegin(), values.cend()), 0);
        QCOMPARE(*std::max_element(values.cbegin(), values.cend()), 53);
        QCOMPARE(componentTypeId(29), QStringLiteral("choice-group"));
        // A value with no type of its own, 99 against a highest of 53, falls back to "label"
        // rather than to an empty id.
        QCOMPARE(componentTypeId(99), QStringLiteral("label"));
        QTreeWidgetItem *chat = paletteRow(*m_palette, "Ondira Chat");
        QVERIFY(!chat->icon(0).isNull());
        // Ondira Chat has its place directly above Dropdown in the Components section.
        QCOMPARE(tree->topLevelItem(0)->indexOfChild(chat) + 1, tree->topLevelItem(0)->indexOfChild(paletteRow(*m_palette, "Dropdown")));
        // A theme change asks for the assistant's icon again.
        const int before = m_iconRequests;
        // Emitted by hand on the shared notifier, so no real theme has to change. Exactly one more
        // request may follow.
        emit OstrelThemeNotifier::instance()->themeChanged(OstrelTheme::Night);
        QCOMPARE(m_iconRequests, before + 1);
    }

    void searchByWords_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("noMatch");
        QTest::addColumn<bool>("componentsShown");
        // Both words have to occur in a row's text, in whatever order: "chart trend" finds "Trend
        // Chart", while "Trend zzz" finds nothing although its first word fits.
        QTest::newRow("two words any order") << "chart trend" << QStringList{"Trend Chart"} << false << true;
        // The blanks around the word and its case do not count. Pump stands under Process, so
        // Components has no matching row left and its header is hidden too.
        QTest::newRow("case ignored") << "  PUMP " << QStringList{"Pump"} << false << false;
        QTest::newRow("unknown word") << "Trend zzz" << QStringList{} << true << false;
        // Process is the text of a header. It matches no component, so the sections stay hidden
        // and "No matches" shows.
        QTest::newRow("category names are not searched") << "Process" << QStringList{} << true << false;
    }
    void searchByWords()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        QFETCH(bool, noMatch);
        QFETCH(bool, componentsShown);
        // Typed key by key, so the filter also runs for each shorter query on the way and the
        // final rows must not depend on what those hid.
        QTest::keyClicks(search(), query);
        QCOMPARE(shownRows(*m_palette, Component), shown);
        QCOMPARE(noMatches()->isVisible(), noMatch);
        QCOMPARE(!paletteRow(*m_palette, "Components")->isHidden(), componentsShown);
        // Blanks alone are no query: the 54 component rows come back and "No matches" goes. This
        // also proves that hidden rows were kept and not removed.
        search()->setText("   ");
        QCOMPARE(shownRows(*m_palette, Component).size(), 54);
        QVERIFY(!noMatches()->isVisible());
    }

    void doubleClicksInsertComponentsOnly()
    {
        QSignalSpy chosen(m_palette.get(), &ComponentPalette::componentTypeSelected);
        QTreeWidget *tree = paletteTree(*m_palette);
        QTreeWidgetItem *choice = paletteRow(*m_palette, "Checkbox / Radio Group");
        // centreOf() gives a point in the viewport, so a row further down has to be scrolled in
        // before it can be clicked.
        tree->scrollToItem(choice);
        // As a mouse does it: a press and release, then the second press arrives as the double-click.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(choice));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centreOf(choice));
        // The whole sequence of clicks makes one insertion, not one for each press.
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).value<ComponentItem::ComponentType>(), ComponentItem::ChoiceGroup);
        // The number is checked next to the enum name because the rows carry the type as a plain
        // int: 29 is also the value that componentTypeId() turns into "choice-group".
        QCOMPARE(int(chosen.at(0).at(0).value<ComponentItem::ComponentType>()), 29);
        // A header toggles on a click and inserts nothing.
        QTreeWidgetItem *process = paletteRow(*m_palette, "Process");
        tree->scrollToItem(process);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(process));
        QVERIFY(!process->isExpanded());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(process));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centreOf(process));
        // Still the one insertion from the Checkbox / Radio Group row above; neither the clicks
        // nor the double-click on the header added to it.
        QCOMPARE(chosen.count(), 1);
    }

    // The search field carries the keys the tree never gets: arrows pick a shown row, Return adds it.
    void searchFieldKeysPickAndActivateRows()
    {
        // The template shares the word "pump" with the Pump component, so the arrows below have to
        // cross from one section into another.
        m_palette->setTemplates({gatewayEntry("c1", "Pump faceplate", Source::Company)});
        QSignalSpy chosen(m_palette.get(), &ComponentPalette::componentTypeSelected);
        QSignalSpy inserts(m_palette.get(), &ComponentPalette::templateInsertRequested);
        QTreeWidget *tree = paletteTree(*m_palette);
        // An empty string stands for no current row, so a comparison fails cleanly where reading
        // the item's text would crash.
        const auto current = [tree] { return tree->currentItem() ? tree->currentItem()->text(0) : QString(); };

        // With no current row, Up goes to the last shown row and brings it into view.
        QTest::keyClick(search(), Qt::Key_Up);
        QCOMPARE(current(), QStringLiteral("Pump faceplate"));
        QVERIFY(tree->viewport()->rect().contains(tree->visualItemRect(tree->currentItem())));
        QVERIFY(tree->currentItem()->isSelected());

        // Two rows stay shown, Pump and then Pump faceplate, and the latter is still current from
        // the Up before. Down at the last row and Up at the first one stay where they are; the
        // selection does not wrap around.
        QTest::keyClicks(search(), "pump");
        QTest::keyClick(search(), Qt::Key_Down);
        QCOMPARE(current(), QStringLiteral("Pump faceplate"));
        QTest::keyClick(search(), Qt::Key_Up);
        QCOMPARE(current(), QStringLiteral("Pump"));
        QTest::keyClick(search(), Qt::Key_Up);
        QCOMPARE(current(), QStringLiteral("Pump"));
        QTest::keyClick(search(), Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).value<ComponentItem::ComponentType>(), ComponentItem::Pump);
        QTest::keyClick(search(), Qt::Key_Down);
        // Enter on the keypad is a key code of its own in Qt, apart from Return, and has to do the
        // same. On a template row it asks for an insert instead of reporting a component type.
        QTest::keyClick(search(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(inserts.count(), 1);
        // The arguments are the scope, the template's id and whether it goes in as a linked view.
        // The keyboard's plain insert is not linked.
        QCOMPARE(inserts.at(0), (QVariantList{"company", "c1", false}));

        // A current row the query hides gives way to the first shown one.
        search()->setText("tank");
        QTest::keyClick(search(), Qt::Key_Return);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.at(1).at(0).value<ComponentItem::ComponentType>(), ComponentItem::Tank);

        // With no row on show the keys have nothing to pick: both counts stay, and the query is
        // left as typed.
        search()->setText("zzz");
        QTest::keyClick(search(), Qt::Key_Down);
        QTest::keyClick(search(), Qt::Key_Return);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(search()->text(), QStringLiteral("zzz"));
        // This is why the search field has to handle the arrows and Return: the tree takes no
        // focus, so a click in it does not move the keyboard away from the query.
        QCOMPARE(tree->focusPolicy(), Qt::NoFocus);
    }

    // The tree never has the focus: the Menu key and Shift+F10 in the search field open the current template's menu.
    void templateMenuFromTheSearchField_data()
    {
        QTest::addColumn<bool>("menuKey");
        QTest::newRow("Menu key") << true;
        QTest::newRow("Shift+F10") << false;
    }
    void templateMenuFromTheSearchField()
    {
        QFETCH(bool, menuKey);
        m_palette->setTemplates({gatewayEntry("c1", "Pump faceplate", Source::Company)});
        QSignalSpy inserts(m_palette.get(), &ComponentPalette::templateInsertRequested);
        const auto press = [this, menuKey] {
            if (menuKey) {
                // What the window system makes of the Menu key: the focused field's keyboard context menu.
                QContextMenuEvent event(QContextMenuEvent::Keyboard, search()->rect().center(),
                                        search()->mapToGlobal(search()->rect().center()));
                // Delivered directly, so the handler has finished when press() returns, and the
                // popup and the guard can be checked straight away. That also lets the event live
                // on the stack.
                QApplication::sendEvent(search(), &event);
            } else {
                QTest::keyClick(search(), Qt::Key_F10, Qt::ShiftModifier);
            }
        };
        // Two rows match. With no current row, Up takes the last one, which is the template; Down
        // would start from the other end, at the Pump component, which is no template.
        QTest::keyClicks(search(), "pump");
        QTest::keyClick(search(), Qt::Key_Up);
        QCOMPARE(paletteTree(*m_palette)->currentItem()->text(0), QStringLiteral("Pump faceplate"));
        tessantest::NestedLoopGuard guard;
        press();
        // Popped up without waiting: the key returns with the menu up.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu && guard.nested == 0);
        QStringList texts;
        for (QAction *action : menu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
            if (action->text() == QLatin1String("Insert as linked view"))
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        // A company template can be deleted, so its menu has the separator and Delete. The texts
        // were copied before Return closed the menu.
        QCOMPARE(texts, (QStringList{"Insert", "Insert as linked view", "---", "Delete"}));
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(inserts.at(0), (QVariantList{"company", "c1", true}));
        // The Return went to the menu and the search text is as it was, so the same rows are still
        // on show afterwards.
        QCOMPARE(search()->text(), QStringLiteral("pump"));
    }

    void rubberBandSelectsTheRowsItTouches()
    {
        QTreeWidget *tree = paletteTree(*m_palette);
        // With the two upper sections collapsed, the Containers rows move up and leave empty space
        // under the last one, inside the palette's 700 pixels. The band has to start there, since
        // a press on a row would not be a press on empty ground.
        paletteRow(*m_palette, "Components")->setExpanded(false);
        paletteRow(*m_palette, "Process")->setExpanded(false);
        QTreeWidgetItem *last = paletteRow(*m_palette, "Breakpoint Container");
        const QRect lastRect = tree->visualItemRect(last);
        const QPoint empty(20, lastRect.bottom() + 30);
        QVERIFY(!tree->itemAt(empty));
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, empty);
        // The drag ends in the middle of Tab, the row above Breakpoint Container, so the band
        // touches these two and no others.
        QTest::mouseMove(tree->viewport(), QPoint(20, tree->visualItemRect(paletteRow(*m_palette, "Tab")).center().y()));
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, QPoint(20, tree->visualItemRect(paletteRow(*m_palette, "Tab")).center().y()));
        QStringList selected;
        for (QTreeWidgetItem *item : tree->selectedItems())
            selected << item->text(0);
        // The selection comes in no promised order, so it is sorted before it is compared.
        selected.sort();
        QCOMPARE(selected, (QStringList{"Breakpoint Container", "Tab"}));
    }

    void templatesAreGroupedAndOrdered()
    {
        // A search typed before the templates arrive applies to them.
        search()->setText("motor");
        // Passed out of order on purpose. Company rows sort by category and then by name, ignoring
        // case: Motors before pumps, and within pumps "alpha" before "Beta", which a plain
        // character comparison would turn round.
        m_palette->setTemplates({gatewayEntry("b", "Beta", Source::Company, "pumps"),
                                 gatewayEntry("m", "Motor faceplate", Source::Company, "Motors", "component", {"Speed", "Run"}),
                                 gatewayEntry("a", "Alpha", Source::Shipped, QString(), "screen", {"Line"}),
                                 gatewayEntry("c", "alpha", Source::Company, "pumps")});
        QCOMPARE(shownRows(*m_palette, Template), QStringList{"Motor faceplate"});
        search()->clear();
        // The second item has an id and nothing else. It goes in beside a complete one to show
        // that the section still comes out with its three groups.
        m_palette->setLibraryItems({libraryItem("lib-1", "Cooler"), QVariantMap{{"id", "x"}}});
        QTreeWidgetItem *templates = paletteRow(*m_palette, "Templates");
        QCOMPARE(childTexts(templates), (QStringList{"Ostrel", "Company", "This project"}));
        QCOMPARE(childTexts(templates->child(1)), (QStringList{"Motor faceplate", "alpha", "Beta"}));
        QCOMPARE(templates->child(1)->data(0, CountRole).toInt(), 3);
        QCOMPARE(paletteRow(*m_palette, "Motor faceplate")->data(0, SubtitleRole).toString(), QStringLiteral("Motors · 2 tags"));
        // Without a category the subtitle falls back to the kind, here Screen, and a single
        // placeholder is counted as "tag", not "tags".
        QCOMPARE(paletteRow(*m_palette, "Alpha")->data(0, SubtitleRole).toString(), QStringLiteral("Screen · 1 tag"));
        // Each category is listed once, though two templates carry "pumps", and the order ignores
        // case. General and Screens are there although no entry names them.
        QCOMPARE(m_palette->templateCategories(), (QStringList{"General", "Motors", "pumps", "Screens"}));
        QCOMPARE(paletteRow(*m_palette, "Beta")->toolTip(0), QStringLiteral("Beta"));
        // A name from the gateway that reads as markup is shown as the text it is.
        m_palette->setTemplates({gatewayEntry("h", "<b>Pump</b>", Source::Company)});
        // Qt renders a tooltip that looks like rich text as markup, so such a name has to be
        // escaped there. The row's own text stays as sent, which is how paletteRow() finds it.
        QVERIFY(paletteRow(*m_palette, "<b>Pump</b>")->toolTip(0).contains("&lt;b&gt;Pump&lt;/b&gt;"));

        m_palette->setTemplates({gatewayEntry("b", "Beta", Source::Company, "pumps"),
                                 gatewayEntry("m", "Motor faceplate", Source::Company, "Motors", "component", {"Speed", "Run"}),
                                 gatewayEntry("a", "Alpha", Source::Shipped, QString(), "screen", {"Line"}),
                                 gatewayEntry("c", "alpha", Source::Company, "pumps")});
        // The same library again is no rebuild.
        QTreeWidgetItem *before = paletteRow(*m_palette, "Templates");
        // Compared by pointer: the same item means the section was kept. This list lacks the bare
        // item "x" of the first call, so dropping that one is no reason to rebuild either.
        m_palette->setLibraryItems({libraryItem("lib-1", "Cooler")});
        QCOMPARE(paletteRow(*m_palette, "Templates"), before);

        // An empty list is an answer, and a failed load is not: each has its own message in place
        // of the gateway's groups. The project's group stays in the first case because it comes
        // from setLibraryItems().
        m_palette->setTemplates({});
        QCOMPARE(childTexts(paletteRow(*m_palette, "Templates")),
                 (QStringList{"No templates are installed on this gateway.", "This project"}));
        m_palette->setTemplatesUnavailable();
        QCOMPARE(childTexts(paletteRow(*m_palette, "Templates")).first(),
                 QStringLiteral("Templates could not be loaded from this gateway."));
        // Both words occur in the message just checked, yet it is not shown: a message is no
        // search result.
        search()->setText("loaded gateway");
        QVERIFY(shownRows(*m_palette, Message).isEmpty());
    }

    // The project's template pictures come with every rebuild, saved by anyone: they are decoded
    // on a worker and only when they changed; one larger than a thumbnail is not decoded, and its
    // row shows the sketch of its components instead.
    void projectPicturesAreDecodedOffTheGuiThread()
    {
        // Has to stand before setLibraryItems(), or the worker could be done before the test has
        // looked.
        WorkerStepHold decoding("decoding the project's template pictures");
        const auto withPicture = [](const QString &id, const QSize &size) {
            QImage picture(size, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            QVariantMap item = libraryItem(id, QStringLiteral("Cooler"));
            item.insert(QStringLiteral("thumbnailPng"), QString::fromLatin1(png.toBase64()));
            return item;
        };
        const auto shown = [this](const char *id) { return m_palette->templateThumbnail(QStringLiteral("project"), QString::fromLatin1(id)); };
        const QVariantList items{withPicture(QStringLiteral("lib-1"), QSize(40, 30)),
                                 withPicture(QStringLiteral("lib-2"), QSize(2000, 10))};
        m_palette->setLibraryItems(items);
        QTRY_VERIFY_WITH_TIMEOUT(decoding.reached() > 0, 30000);
        // The worker is held, so both being null shows that setLibraryItems() returned without
        // pictures and that the palette answers meanwhile instead of waiting.
        QVERIFY(shown("lib-1").isNull() && shown("lib-2").isNull());
        decoding.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(shown("lib-1").size(), QSize(40, 30), 30000);
        // The middle of the 40 by 30 picture. Red proves that the picture itself is shown and not
        // a sketch.
        QCOMPARE(shown("lib-1").toImage().pixelColor(20, 15), QColor(Qt::red));
        // Compared without a wait of its own: the sketch has to be there by the time the first
        // picture is.
        QCOMPARE(shown("lib-2").size(), QSize(192, 112));

        // Rebuilt with the same pictures: nothing is decoded again.
        const int decoded = decoding.reached();
        // The added item makes this a real rebuild, and its sketch arriving tells that the work is
        // over. Only then does an unchanged count mean that nothing was decoded again.
        m_palette->setLibraryItems(items + QVariantList{libraryItem(QStringLiteral("lib-3"), QStringLiteral("Fan"))});
        QTRY_COMPARE_WITH_TIMEOUT(shown("lib-3").size(), QSize(192, 112), 30000);
        QCOMPARE(decoding.reached(), decoded);
        QCOMPARE(shown("lib-1").size(), QSize(40, 30));
    }

    // A project template without a picture is sketched from its components, as many as the
    // project holds, on every rebuild: on a worker, and only the latest rebuild's sketches show.
    void sketchesAreDrawnOffTheGuiThread()
    {
        WorkerStepHold sketching("sketching the project's templates");
        const auto shown = [this](const char *id) { return m_palette->templateThumbnail(QStringLiteral("project"), QString::fromLatin1(id)); };
        m_palette->setLibraryItems({libraryItem(QStringLiteral("lib-1"), QStringLiteral("Fan"))});
        // The first sketch must have reached the hold before the list changes; otherwise it might
        // not have started and there would be nothing to overtake.
        QTRY_COMPARE_WITH_TIMEOUT(sketching.reached(), 1, 30000);
        // Rebuilt while the first is held: that one is overtaken and shows nothing.
        m_palette->setLibraryItems({libraryItem(QStringLiteral("lib-2"), QStringLiteral("Pump"))});
        QVERIFY(shown("lib-1").isNull() && shown("lib-2").isNull());
        sketching.letAllGo();
        QTRY_COMPARE_WITH_TIMEOUT(shown("lib-2").size(), QSize(192, 112), 30000);
        // Both were started, so the first one did run to its end after the release and its result
        // was dropped.
        QCOMPARE(sketching.reached(), 2);
        QVERIFY(shown("lib-1").isNull());
    }

    // A project template changed under the same id gets a sketch of what it holds now, whether it
    // has no picture or one that does not decode.
    void aChangedTemplateIsSketchedAgain_data()
    {
        QTest::addColumn<bool>("undecodablePicture");
        QTest::newRow("no picture") << false;
        QTest::newRow("a picture too large to decode") << true;
    }
    void aChangedTemplateIsSketchedAgain()
    {
        QFETCH(bool, undecodablePicture);
        const auto item = [undecodablePicture](int width, int height) {
            QVariantMap cooler = libraryItem(QStringLiteral("lib-1"), QStringLiteral("Cooler"));
            // The second label, 400 by 240 from the same corner, encloses the first at either
            // size. The template's extent is therefore the same in both versions, and just the
            // inner label tells the sketches apart.
            cooler.insert(QStringLiteral("components"),
                          QVariantList{QVariantMap{{"id", "c"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", width}, {"height", height}},
                                       QVariantMap{{"id", "d"}, {"type", "label"}, {"x", 0}, {"y", 0}, {"width", 400}, {"height", 240}}});
            // The same picture goes into both versions, so the components are the only thing that
            // changes.
            if (undecodablePicture) {
                QImage picture(2000, 10, QImage::Format_ARGB32);
                picture.fill(Qt::red);
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                picture.save(&buffer, "PNG");
                cooler.insert(QStringLiteral("thumbnailPng"), QString::fromLatin1(png.toBase64()));
            }
            return cooler;
        };
        const auto shown = [this] { return m_palette->templateThumbnail(QStringLiteral("project"), QStringLiteral("lib-1")).toImage(); };
        m_palette->setLibraryItems({item(40, 20)});
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isNull(), 30000);
        const QImage before = shown();
        m_palette->setLibraryItems({item(360, 200)});
        QTRY_VERIFY_WITH_TIMEOUT(shown() != before, 30000);
        // Back as it was: its sketch is as it was.
        m_palette->setLibraryItems({item(40, 20)});
        QTRY_COMPARE_WITH_TIMEOUT(shown(), before, 30000);
    }

    void templateMenus()
    {
        m_palette->setTemplates({gatewayEntry("s1", "Shipped", Source::Shipped, "x"), gatewayEntry("c1", "Company one", Source::Company)});
        m_palette->setLibraryItems({libraryItem("lib-1", "Cooler")});
        QSignalSpy inserts(m_palette.get(), &ComponentPalette::templateInsertRequested);
        QSignalSpy deletes(m_palette.get(), &ComponentPalette::templateDeleteRequested);
        QSignalSpy renames(m_palette.get(), &ComponentPalette::libraryItemRenameRequested);
        QSignalSpy removals(m_palette.get(), &ComponentPalette::libraryItemDeleteRequested);

        // A shipped template offers no Delete, and the separator before it goes too.
        QCOMPARE(pickFromMenu(paletteRow(*m_palette, "Shipped"), "Insert as linked view"),
                 (QStringList{"Insert", "Insert as linked view"}));
        QCOMPARE(inserts.count(), 1);
        QCOMPARE(inserts.at(0), (QVariantList{"ostrel", "s1", true}));

        QString question;
        // Makes the callback for whenPaletteModal(). The question's text is written to a local by
        // reference, so the box has to be answered before this test function ends.
        auto answer = [&question](QMessageBox::StandardButton button) {
            return [&question, button](QWidget *top) {
                auto *box = qobject_cast<QMessageBox *>(top);
                QVERIFY(box);
                question = box->text();
                box->button(button)->click();
            };
        };
        // Delete from a row's menu by keyboard, answering Yes to its question.
        const auto deleteByMenu = [this, answer](const char *row) {
            // Armed before the menu opens, and limited to QMessageBox so that the menu's own popup
            // is not taken for the question. Checking the returned texts makes a missing Delete
            // entry fail at once instead of after the timeout.
            whenPaletteModal<QMessageBox>(answer(QMessageBox::Yes));
            QVERIFY(pickFromMenu(paletteRow(*m_palette, row), QStringLiteral("Delete")).contains(QStringLiteral("Delete")));
        };
        deleteByMenu("Company one");
        QTRY_COMPARE_WITH_TIMEOUT(deletes.count(), 1, 30000);
        QCOMPARE(deletes.at(0), (QVariantList{"company", "c1"}));
        QCOMPARE(question, QStringLiteral("Delete \"Company one\" from the company templates on this gateway? This cannot be undone."));
        // A project template's delete is an undo step: its question promises nothing final.
        deleteByMenu("Cooler");
        QTRY_COMPARE_WITH_TIMEOUT(removals.count(), 1, 30000);
        QCOMPARE(removals.at(0), (QVariantList{"lib-1"}));
        QCOMPARE(question, QStringLiteral("Delete \"Cooler\" from this project?"));
        // The palette just asks for the removal and keeps the row until it is given a new list,
        // which is why Cooler can still be renamed below. Cleared so that the last check counts
        // removals during the renames alone.
        removals.clear();

        const auto rename = [this](const QString &typed) {
            // Shared with the callback, which a timer runs later and which could outlast this call
            // if the wait below gives up.
            auto answered = std::make_shared<bool>(false);
            whenPaletteModal<QInputDialog>([typed, answered](QWidget *dialogTop) {
                auto *dialog = qobject_cast<QInputDialog *>(dialogTop);
                QVERIFY(dialog);
                dialog->setTextValue(typed);
                dialog->accept();
                *answered = true;
            });
            QVERIFY(pickFromMenu(paletteRow(*m_palette, "Cooler"), QStringLiteral("Rename…")).contains(QStringLiteral("Rename…")));
            // The question does not hold the menu: the next rename waits until this one is answered.
            QTRY_VERIFY_WITH_TIMEOUT(*answered, 30000);
        };
        // An unchanged name and a blank one ask for nothing. A real one is trimmed first: "
        // Chiller " is asked for as "Chiller".
        rename("Cooler");
        rename("   ");
        QCOMPARE(renames.count(), 0);
        rename(" Chiller ");
        QTRY_COMPARE_WITH_TIMEOUT(renames.count(), 1, 30000);
        QCOMPARE(renames.at(0), (QVariantList{"lib-1", "Chiller"}));
        QCOMPARE(removals.count(), 0);
    }

    // The row's menu waits for nothing: a reload while it is up takes the row away, and the menu
    // goes with it rather than offering its commands for whichever row is current next.
    void aReloadTakesTheTemplateMenuAway()
    {
        m_palette->setTemplates({gatewayEntry("c1", "Company one", Source::Company)});
        QSignalSpy deletes(m_palette.get(), &ComponentPalette::templateDeleteRequested);
        // A guarded pointer, because the reload may delete the menu or merely close it; the check
        // below accepts both.
        const QPointer<QMenu> menu = menuOf(paletteRow(*m_palette, "Company one"));
        QVERIFY(menu && menu->isVisible());
        m_palette->setTemplates({gatewayEntry("c2", "Company two", Source::Company)});
        QVERIFY(!menu || !menu->isVisible());
        QCOMPARE(deletes.count(), 0);
    }

    void templateQuestionsActOnlyOnWhatIsStillThere_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("meanwhile"); // what happens while the question is up
        QTest::addColumn<QString>("heard");     // what the palette asks for once it is answered
        QTest::newRow("rename") << "Rename…" << "Cooler" << "" << "rename lib-1 Chiller";
        QTest::newRow("rename, item gone") << "Rename…" << "Cooler" << "item gone" << "";
        QTest::newRow("rename, project going") << "Rename…" << "Cooler" << "project going" << "";
        QTest::newRow("rename, palette gone") << "Rename…" << "Cooler" << "palette gone" << "";
        QTest::newRow("delete project template") << "Delete" << "Cooler" << "" << "delete project lib-1";
        QTest::newRow("delete project template, item gone") << "Delete" << "Cooler" << "item gone" << "";
        QTest::newRow("delete project template, project going") << "Delete" << "Cooler" << "project going" << "";
        QTest::newRow("delete company template") << "Delete" << "Company one" << "" << "delete company c1";
        QTest::newRow("delete company template, list reloaded without it") << "Delete" << "Company one" << "item gone" << "";
        QTest::newRow("delete company template, palette gone") << "Delete" << "Company one" << "palette gone" << "";
    }
    // Rename and Delete ask without waiting; the answer goes only to a template still listed,
    // and a question closed for a project going, or gone with its palette, asks for nothing.
    void templateQuestionsActOnlyOnWhatIsStillThere()
    {
        QFETCH(QString, command);
        QFETCH(QString, row);
        QFETCH(QString, meanwhile);
        QFETCH(QString, heard);
        m_palette->setTemplates({gatewayEntry("c1", "Company one", Source::Company)});
        m_palette->setLibraryItems({libraryItem("lib-1", "Cooler")});
        // One entry for each request, joined with a bar at the end, so a second or a wrong request
        // shows in the comparison as surely as a missing one.
        QStringList seen;
        connect(m_palette.get(), &ComponentPalette::libraryItemRenameRequested, this,
                [&seen](const QString &id, const QString &name) { seen << QStringLiteral("rename %1 %2").arg(id, name); });
        connect(m_palette.get(), &ComponentPalette::libraryItemDeleteRequested, this,
                [&seen](const QString &id) { seen << QStringLiteral("delete project ") + id; });
        connect(m_palette.get(), &ComponentPalette::templateDeleteRequested, this,
                [&seen](const QString &scope, const QString &id) { seen << QStringLiteral("delete %1 %2").arg(scope, id); });
        // The actions work on the tree's current row, so it has to be set before they are fetched
        // and checked for being enabled.
        paletteTree(*m_palette)->setCurrentItem(paletteRow(*m_palette, row));
        QAction *action = nullptr;
        for (QAction *candidate : m_palette->templateActions())
            if (candidate->text() == command)
                action = candidate;
        QVERIFY(action && action->isEnabled());

        // A question shown with exec() answers here, inside its own loop, so the trigger can return.
        bool waited = false;
        QTimer unblock;
        connect(&unblock, &QTimer::timeout, this, [&waited] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                waited = true;
                dialog->reject();
            }
        });
        unblock.start(20);
        action->trigger();
        // Stopped as soon as the trigger returns. The waits below run the event loop, and a timer
        // still going would reject the very prompt they wait for.
        unblock.stop();
        QVERIFY(!waited);
        // Found as a child of the palette, which is what makes it go when the palette does.
        QPointer<QDialog> prompt = m_palette->findChild<QDialog *>(
            command == QLatin1String("Delete") ? QStringLiteral("deleteTemplateQuestion") : QStringLiteral("renameTemplateDialog"));
        QVERIFY(prompt);
        QTRY_VERIFY_WITH_TIMEOUT(prompt->isVisible(), 30000);
        // The delete question starts on No, so a stray Return deletes nothing.
        if (auto *box = qobject_cast<QMessageBox *>(prompt.data()))
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));

        if (meanwhile == QLatin1String("item gone")) {
            if (row == QLatin1String("Cooler"))
                m_palette->setLibraryItems({});
            else
                m_palette->setTemplates({});
        } else if (meanwhile == QLatin1String("project going")) {
            m_palette->dropPrompts();
            QTRY_VERIFY_WITH_TIMEOUT(!prompt || !prompt->isVisible(), 30000);
        } else if (meanwhile == QLatin1String("palette gone")) {
            // Destroying the palette clears the guarded pointer at once, without an event loop
            // turn. From here on m_palette is null and must not be used.
            m_palette.reset();
            QVERIFY(!prompt);
        }
        // With the item gone the question may still be up. It is then answered Yes all the same,
        // and the request must still not come; a question already closed is passed over.
        if (prompt && prompt->isVisible()) {
            if (auto *box = qobject_cast<QMessageBox *>(prompt.data())) {
                box->button(QMessageBox::Yes)->click();
            } else {
                auto *dialog = qobject_cast<QInputDialog *>(prompt.data());
                QVERIFY(dialog);
                dialog->setTextValue(QStringLiteral(" Chiller "));
                dialog->accept();
            }
        }
        // Closing is not enough: the prompt has to be deleted, or one more would stay under the
        // palette after each question. The wait also lets a late request arrive before the list is
        // compared.
        QTRY_VERIFY_WITH_TIMEOUT(!prompt, 30000);
        QCOMPARE(seen.join(QLatin1Char('|')), heard);
    }
};

TESSAN_TEST(TestComponentPalette)

} // namespace componentpalette
#include "TestComponentPalette.moc"
