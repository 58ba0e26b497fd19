// The new view and view properties dialogs, offscreen.
#include "TessanTestRegistry.h"

#include "ui/views/NewViewDialog.h"
#include "ui/views/ViewPropertiesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace viewdialogs {

using namespace ostrel::tessan;

namespace {

// Looks a widget up by object name anywhere below the dialog. The class is part of the search, so
// a widget with the right name but another class also counts as missing. qFatal ends the whole
// test run at that point, which is why callers use the result without a null check.
template <typename T>
T *part(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s", name);
    return widget;
}

// Item texts in the order the combo lists them, so a comparison checks order as well as content.
QStringList comboTexts(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// Qt Test runs the private slots one by one and pairs a slot with the _data slot of the same name,
// calling it once per row. Each slot builds its own dialogs on the stack, so no state passes
// between them. Q_OBJECT in a .cpp file needs the .moc include at the end.
class TestViewDialogs : public QObject
{
    Q_OBJECT
private slots:
    // In the expected routes letters are lowered, blanks and dashes join into single dashes with
    // none at the ends, and other characters drop out: "--a  b--" gives "/a-b", and the accented
    // letters vanish instead of turning into plain ones.
    void routesFromNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("route");
        QTest::newRow("words and digits") << "My View 2" << "/my-view-2";
        QTest::newRow("underscore removed") << "Tank_01" << "/tank01";
        QTest::newRow("dashes and blanks") << "--a  b--" << "/a-b";
        QTest::newRow("letters outside ASCII") << QStringLiteral("Ünïcode Äpp") << "/ncode-pp";
        // A name with nothing usable gives an empty route, not "/", which pageUrls accepts as the
        // root page.
        QTest::newRow("nothing left") << "!!!" << "";
        QTest::newRow("empty") << "" << "";
    }
    void routesFromNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, route);
        QCOMPARE(routeFromName(name), route);
    }

    // The name is set by code but the URL is typed with key events: QLineEdit reports textEdited
    // for typing and not for setText, which lets a user's edit be told from a derived text.
    void theUrlFollowsTheNameUntilEdited()
    {
        NewViewDialog dialog;
        auto *name = part<QLineEdit>(&dialog, "newViewName");
        auto *url = part<QLineEdit>(&dialog, "newViewUrl");
        auto *create = part<QPushButton>(&dialog, "newViewCreate");
        QVERIFY(!create->isEnabled());
        name->setText(QStringLiteral("Pump"));
        QCOMPARE(url->text(), QStringLiteral("/pump"));
        name->setText(QStringLiteral("Pump A"));
        QCOMPARE(url->text(), QStringLiteral("/pump-a"));
        QVERIFY(create->isEnabled());
        // The name is not empty here, yet Create goes off again because no URL can be derived from
        // it.
        name->setText(QStringLiteral("!!!"));
        QCOMPARE(url->text(), QString());
        QVERIFY(!create->isEnabled());

        // Typed by hand: stays, also after the user empties it.
        QTest::keyClicks(url, QStringLiteral("/custom"));
        name->setText(QStringLiteral("Other"));
        QCOMPARE(url->text(), QStringLiteral("/custom"));
        // Emptying the field by key is an edit too. "Other 2" would derive "/other-2", but the
        // field must stay empty.
        url->selectAll();
        QTest::keyClick(url, Qt::Key_Delete);
        name->setText(QStringLiteral("Other 2"));
        QCOMPARE(url->text(), QString());

        // The same derived URL typed by hand is the user's.
        NewViewDialog typed;
        // The URL is typed before there is a name. The name set next would derive "/pump-a", so
        // "/pump" coming back shows that the typed text won.
        QTest::keyClicks(part<QLineEdit>(&typed, "newViewUrl"), QStringLiteral("/pump"));
        part<QLineEdit>(&typed, "newViewName")->setText(QStringLiteral("Pump A"));
        QCOMPARE(typed.route(), QStringLiteral("/pump"));
    }

    void pageUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("root") << "/" << true;
        QTest::newRow("nested") << "/a/b.c_d-e" << true;
        QTest::newRow("upper case") << "/Plant" << false;
        QTest::newRow("no slash") << "plant" << false;
        QTest::newRow("blank inside") << "/a b" << false;
    }
    void pageUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        NewViewDialog dialog;
        // A valid name is set first, so that Create depends on the URL alone.
        part<QLineEdit>(&dialog, "newViewName")->setText(QStringLiteral("View"));
        auto *field = part<QLineEdit>(&dialog, "newViewUrl");
        // The name has already filled in "/view". Without the clear, the typed characters would be
        // added to that text.
        field->clear();
        QTest::keyClicks(field, url);
        QCOMPARE(part<QPushButton>(&dialog, "newViewCreate")->isEnabled(), valid);
        // Unchecked, the name alone decides and there is no route.
        part<QCheckBox>(&dialog, "newViewCreatePage")->setChecked(false);
        // This runs for the invalid rows too: a bad URL still standing in the field must no longer
        // hold Create back, nor come out of route().
        QVERIFY(part<QPushButton>(&dialog, "newViewCreate")->isEnabled());
        QCOMPARE(dialog.route(), QString());
        QVERIFY(!dialog.createsPage());
    }

    void createShowsTheUrlRule()
    {
        NewViewDialog dialog;
        part<QLineEdit>(&dialog, "newViewName")->setText(QStringLiteral("View"));
        part<QLineEdit>(&dialog, "newViewUrl")->setText(QStringLiteral("/Bad"));
        // "/Bad" turns Create off, and click() does nothing on a disabled button. Enabling it by
        // hand lets the click reach the check made on creation, which has to refuse the URL by
        // itself.
        part<QPushButton>(&dialog, "newViewCreate")->setEnabled(true);
        part<QPushButton>(&dialog, "newViewCreate")->click();
        auto *error = part<QLabel>(&dialog, "newViewError");
        // The dialog is never shown, so isVisible() would be false for all its children.
        // isHidden() reads only the label's own flag and works offscreen.
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("Page URL must start with / and contain only lowercase letters, numbers, "
                                               "hyphens, dots, and slashes."));
        // 0 is QDialog::Rejected and also the result before a dialog is finished, so the click did
        // not accept it.
        QCOMPARE(dialog.result(), 0);
    }

    // The project size leads the list, and the preset equal to it is left out: a 1280 x 720
    // project has no second 1280 x 720 entry. With no size given the project counts as 1920 x
    // 1080.
    void sizes()
    {
        NewViewDialog small(nullptr, QSize(1280, 720));
        auto *combo = part<QComboBox>(&small, "newViewSizeCombo");
        QCOMPARE(comboTexts(combo), (QStringList{"Match project (1280 x 720)", "1920 x 1080", "1024 x 768", "Custom…"}));
        NewViewDialog wide;
        QCOMPARE(comboTexts(part<QComboBox>(&wide, "newViewSizeCombo")),
                 (QStringList{"Match project (1920 x 1080)", "1280 x 720", "1024 x 768", "Custom…"}));
        QCOMPARE(small.viewSize(), QSize(1280, 720));
        // The custom entry is the last one. Hiding is read from the parent of the spin boxes,
        // since isHidden() on a box would not tell that its container is hidden.
        combo->setCurrentIndex(combo->count() - 1);
        QVERIFY(!part<QSpinBox>(&small, "newViewWidth")->parentWidget()->isHidden());
        // 50 is below the least width and becomes 100, while 640 is in range and stays.
        part<QSpinBox>(&small, "newViewWidth")->setValue(50);
        part<QSpinBox>(&small, "newViewHeight")->setValue(640);
        QCOMPARE(small.viewSize(), QSize(100, 640));
        // Index 2 is "1024 x 768". The preset's size counts again, not the 100 x 640 left from the
        // custom entry.
        combo->setCurrentIndex(2);
        QVERIFY(part<QSpinBox>(&small, "newViewWidth")->parentWidget()->isHidden());
        QCOMPARE(small.viewSize(), QSize(1024, 768));
        QCOMPARE(small.rootType(), QStringLiteral("coordinate"));
    }

    // popupDefaults() holds only what differs from the defaults, so an untouched dialog gives an
    // empty map.
    void propertiesDefaults()
    {
        ViewPropertiesDialog dialog({{"name", "Main"}});
        QCOMPARE(part<QLineEdit>(&dialog, "popupTitle")->text(), QString());
        QCOMPARE(part<QSpinBox>(&dialog, "popupWidth")->text(), QStringLiteral("auto"));
        QVERIFY(!part<QCheckBox>(&dialog, "popupModal")->isChecked());
        QVERIFY(part<QCheckBox>(&dialog, "popupDraggable")->isChecked());
        QVERIFY(part<QCheckBox>(&dialog, "popupShowClose")->isChecked());
        QCOMPARE(part<QComboBox>(&dialog, "popupPresentation")->currentText(), QStringLiteral("Dialog (default)"));
        QVERIFY(!part<QComboBox>(&dialog, "popupSide")->isEnabled());
        // Asked with findChild directly, because part() would abort on the missing label. A view
        // that names no root type has none.
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("viewPropertiesRoot")));
        QCOMPARE(dialog.popupDefaults(), QVariantMap());

        // Switches off and on, a blank title, widths.
        part<QCheckBox>(&dialog, "popupDraggable")->setChecked(false);
        part<QCheckBox>(&dialog, "popupShowClose")->setChecked(false);
        // A title of blanks counts as no title and gets no key in the map below.
        part<QLineEdit>(&dialog, "popupTitle")->setText(QStringLiteral("   "));
        part<QSpinBox>(&dialog, "popupWidth")->setValue(640);
        QCOMPARE(dialog.popupDefaults(), (QVariantMap{{"draggable", false}, {"showClose", false}, {"width", 640}}));
        // QVariant compares numbers by value across types, so 640.0 would pass the map comparison
        // above. The type needs its own check.
        QCOMPARE(dialog.popupDefaults().value("width").typeId(), int(QMetaType::Int));
        // Back at their defaults, the two switches leave the map again instead of being stored as
        // true.
        part<QCheckBox>(&dialog, "popupDraggable")->setChecked(true);
        part<QCheckBox>(&dialog, "popupShowClose")->setChecked(true);
        QCOMPARE(dialog.popupDefaults(), (QVariantMap{{"width", 640}}));
    }

    void propertiesPanelAndUnknownKeys()
    {
        // "backdrop" has no control of its own among those tested here. It must come through
        // unchanged, or saving the properties would lose it.
        const QVariantMap view{{"name", "Side"},
                               {"root", QVariantMap{{"type", "coordinate"}}},
                               {"popupDefaults", QVariantMap{{"presentation", "panel"}, {"side", "left"},
                                                             {"backdrop", "blur"}, {"modal", true}}}};
        ViewPropertiesDialog dialog(view);
        QCOMPARE(part<QLabel>(&dialog, "viewPropertiesRoot")->text(), QStringLiteral("Coordinate Container"));
        QVERIFY(part<QComboBox>(&dialog, "popupSide")->isEnabled());
        QCOMPARE(dialog.popupDefaults(),
                 (QVariantMap{{"presentation", "panel"}, {"side", "left"}, {"backdrop", "blur"}, {"modal", true}}));
        // Index 1 is "sheet". The side applies to a panel, so its combo goes off and "side" leaves
        // the map, while the other keys stay.
        part<QComboBox>(&dialog, "popupPresentation")->setCurrentIndex(1);
        QVERIFY(!part<QComboBox>(&dialog, "popupSide")->isEnabled());
        QCOMPARE(dialog.popupDefaults(), (QVariantMap{{"presentation", "sheet"}, {"backdrop", "blur"}, {"modal", true}}));

        // The root type is also read from a plain "rootComponent" string. A type without a display
        // name, such as "grid", is shown as it stands.
        ViewPropertiesDialog flex({{"name", "F"}, {"rootComponent", "flex-row"}});
        QCOMPARE(part<QLabel>(&flex, "viewPropertiesRoot")->text(), QStringLiteral("Flex Row"));
        ViewPropertiesDialog other({{"name", "O"}, {"rootComponent", "grid"}});
        QCOMPARE(part<QLabel>(&other, "viewPropertiesRoot")->text(), QStringLiteral("grid"));
    }

    void propertiesNames_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("trimmed") << "Pump" << "  Pump 1  " << true;
        QTest::newRow("hash") << "Pump" << "Pump #1" << false;
        QTest::newRow("65 letters") << "Pump" << QString(65, QLatin1Char('a')) << false;
        // A slash separates folders and each part needs a name, so "Area 1/Pump_2" passes but
        // "Area//Pump" and "Area/" do not.
        QTest::newRow("folders") << "Pump" << "Area 1/Pump_2" << true;
        QTest::newRow("empty folder") << "Pump" << "Area//Pump" << false;
        QTest::newRow("trailing slash") << "Pump" << "Area/" << false;
        // Dots and parentheses break the rule, but a name left as it was is still accepted, so the
        // other properties of such a view can be saved.
        QTest::newRow("unchanged name outside the rule") << "Pump.v2 (old)" << "Pump.v2 (old)" << true;
    }
    void propertiesNames()
    {
        QFETCH(QString, original);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        ViewPropertiesDialog dialog({{"name", original}});
        part<QLineEdit>(&dialog, "viewPropertiesName")->setText(typed);
        part<QPushButton>(&dialog, "viewPropertiesSave")->click();
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        // The message is hidden exactly when the save went through, so both columns of the outcome
        // come from one flag.
        QCOMPARE(part<QLabel>(&dialog, "viewPropertiesError")->isHidden(), accepted);
        if (accepted)
            QCOMPARE(dialog.viewName(), typed.trimmed());
        // After a refused save the message is still up. Emptying the name must take it away and
        // turn Save off instead.
        part<QLineEdit>(&dialog, "viewPropertiesName")->setText(QString());
        QVERIFY(!part<QPushButton>(&dialog, "viewPropertiesSave")->isEnabled());
        QVERIFY(part<QLabel>(&dialog, "viewPropertiesError")->isHidden());
    }

    // Every resource path these widgets name ships in the build.
    void resources()
    {
        // A path starting with ":/" is looked up in the resources compiled into the program. The
        // path doubles as the failure message, to tell which one is missing.
        for (const char *path : {":/icons/view.svg"})
            QVERIFY2(QFile::exists(QLatin1String(path)), path);
    }
};

TESSAN_TEST(TestViewDialogs)

} // namespace viewdialogs
#include "TestViewDialogs.moc"
