/*
 * Builds one window that shows the kit's widgets side by side with sample content. The constructor
 * does all the work: a rail at the left, then a body whose single column is filled from top to
 * bottom in the order of the code. The theme switch is the one control connected here, and it
 * changes the theme through setTheme; the others show their looks and sample values. A small
 * gateway card class supplies the cards near the end.
 */
#include "ostrel/gallery/KitGallery.h"

#include "ostrel/shell/GatewayCard.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/TabBars.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/ZoomCluster.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

namespace ostrel::tessan {

namespace {

// A fixed-size card with a name and, below it, a quiet line that puts health() into words. The
// line is rewritten by each call of onHealthChanged.
class SampleGatewayCard : public shell::GatewayCard
{
public:
    SampleGatewayCard(const QString &name, QWidget *parent)
        : shell::GatewayCard(nullptr, parent)
    {
        setFixedSize(220, 64);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(18, 8, 10, 8);
        l->addWidget(new QLabel(name, this));
        m_state = ui::hint(QString(), this);
        l->addWidget(m_state);
        // Sets the first text. A virtual call made by the base constructor could not reach the
        // override below, and m_state has a label only from here on, so this call must stay after
        // the label is created.
        onHealthChanged();
    }

protected:
    void onHealthChanged() override
    {
        // Indexed by the numeric value of health(), so the order must follow that enum: 0 gives
        // "Checking…" and 3 gives "Offline". A value added to the enum needs its name here at the
        // same position.
        static const char *const names[] = {"Checking…", "Online", "Starting", "Offline"};
        // The first name holds a character outside ASCII, hence the explicit reading as UTF-8.
        m_state->setText(QString::fromUtf8(names[int(health())]));
    }

private:
    QLabel *m_state = nullptr;
};

} // namespace

KitGallery::KitGallery(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("kitGallery"));
    setWindowTitle(title);
    // Paints the palette's window colour behind the content, also when the gallery is a child of
    // another widget, whose background would otherwise show through.
    setAutoFillBackground(true);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *rail = new WorkspaceRail(this);
    rail->setActiveWorkspace(QStringLiteral("hallix"));
    outer->addWidget(rail);

    auto *body = new QWidget(this);
    // The stretch of 1 gives the body the spare width when the window grows; the rail, added
    // without a stretch, does not compete for it.
    outer->addWidget(body, 1);
    auto *layout = ui::dialogLayout(body);

    auto *crumbs = new BreadcrumbBar(body);
    // The last segment has an empty id, which shows the look of a step that cannot be clicked.
    crumbs->setSegments({{QStringLiteral("project"), QStringLiteral("Plant")},
                         {QStringLiteral("workspace"), QStringLiteral("Hallix")},
                         {QString(), QStringLiteral("Overview")}});
    crumbs->setCanvasSize(QSize(1920, 1080));
    layout->addWidget(crumbs);

    auto *top = new QHBoxLayout;
    auto *themeSwitch = new ui::SegmentedControl(body);
    themeSwitch->setObjectName(QStringLiteral("galleryThemeSwitch"));
    themeSwitch->addSegment(tr("Daylight"), tr("Light theme"), QStringLiteral("light_mode"));
    themeSwitch->addSegment(tr("Night"), tr("Dark theme"), QStringLiteral("dark_mode"));
    // Index 0 is Daylight and 1 is Night, by the order of the addSegment calls above; this line
    // and the lambda below both rely on it. The connection follows afterwards, so showing the
    // current theme here cannot set it again.
    themeSwitch->setCurrentIndex(currentTheme() == OstrelTheme::Night ? 1 : 0);
    connect(themeSwitch, &ui::SegmentedControl::segmentActivated, this,
            [](int index) { setTheme(index == 1 ? OstrelTheme::Night : OstrelTheme::Daylight); });
    top->addWidget(themeSwitch);
    top->addStretch();
    top->addWidget(new ZoomCluster(body));
    layout->addLayout(top);

    layout->addWidget(ui::sectionHeader(tr("Buttons"), body));
    auto *buttons = new QHBoxLayout;
    auto *primary = ui::primaryButton(tr("Connect"), body);
    primary->setObjectName(QStringLiteral("galleryPrimary"));
    buttons->addWidget(primary);
    auto *secondary = ui::secondaryButton(tr("Cancel"), body);
    secondary->setObjectName(QStringLiteral("gallerySecondary"));
    buttons->addWidget(secondary);
    buttons->addWidget(ui::dangerButton(tr("Delete"), body));
    // Checkable and already checked, so the variant's "on" look is visible without a click.
    auto *toggle = new QPushButton(tr("Snap"), body);
    ui::setVariant(toggle, "toggle");
    toggle->setCheckable(true);
    toggle->setChecked(true);
    buttons->addWidget(toggle);
    buttons->addWidget(ui::iconButton(QStringLiteral("add"), tr("Add"), body));
    buttons->addStretch();
    layout->addLayout(buttons);

    layout->addWidget(ui::sectionHeader(tr("Inputs"), body));
    auto *grid = new QGridLayout;
    auto *edit = new QLineEdit(body);
    edit->setPlaceholderText(tr("Gateway address"));
    grid->addWidget(edit, 0, 0);
    auto *combo = new QComboBox(body);
    combo->addItems({tr("Modbus TCP"), tr("OPC UA"), tr("Siemens S7")});
    grid->addWidget(combo, 0, 1);
    grid->addWidget(new QSpinBox(body), 0, 2);
    auto *checked = new QCheckBox(tr("Historise"), body);
    checked->setChecked(true);
    grid->addWidget(checked, 1, 0);
    grid->addWidget(new QCheckBox(tr("Read only"), body), 1, 1);
    auto *radio = new QRadioButton(tr("Poll"), body);
    radio->setChecked(true);
    grid->addWidget(radio, 1, 2);
    auto *dim = new DimensionEdit(body);
    dim->setValue(QStringLiteral("12px"));
    grid->addWidget(dim, 2, 0);
    auto *box = new BoxModelEditor(false, body);
    box->setShorthand(QStringLiteral("4px 8px"));
    // Takes one row and two columns, to the right of the dimension field.
    grid->addWidget(box, 2, 1, 1, 2);
    layout->addLayout(grid);

    auto *hint = ui::hint(tr("Hints explain a field in a quieter voice."), body);
    layout->addWidget(hint);
    auto *error = new QLabel(tr("Address is not reachable."), body);
    ui::setState(error, "error");
    layout->addWidget(error);
    layout->addWidget(new ui::BindingChip(QStringLiteral("[DEFAULT]Tanks/Level"), body));

    auto *card = ui::card(body);
    card->setObjectName(QStringLiteral("galleryCard"));
    card->setMinimumHeight(56);
    auto *cardLayout = new QHBoxLayout(card);
    cardLayout->addWidget(new QLabel(tr("A card groups related settings."), card));
    auto *progress = new QProgressBar(card);
    progress->setValue(60);
    cardLayout->addWidget(progress);
    auto *slider = new QSlider(Qt::Horizontal, card);
    slider->setValue(40);
    cardLayout->addWidget(slider);
    layout->addWidget(card);

    auto *cards = new QHBoxLayout;
    cards->addWidget(new SampleGatewayCard(tr("Line 1 gateway"), body));
    // The same card in its selected state, next to an unselected one for comparison.
    auto *selected = new SampleGatewayCard(tr("Packaging gateway"), body);
    selected->setSelected(true);
    cards->addWidget(selected);
    cards->addStretch();
    layout->addLayout(cards);

    auto *dockTabs = new LeftDockTabBar(body);
    dockTabs->setProblemCount(3, true);
    layout->addWidget(dockTabs);
    auto *tree = new OstrelTreeWidget(body);
    tree->setHeaderHidden(true);
    // Naming the parent in the constructor both inserts an item and gives the parent its
    // ownership, so nothing here has to be deleted.
    auto *provider = new QTreeWidgetItem(tree, {QStringLiteral("[DEFAULT]")});
    new QTreeWidgetItem(provider, {QStringLiteral("Tanks")});
    new QTreeWidgetItem(provider, {QStringLiteral("Pumps")});
    // Works only on an item that is already in a tree widget, as this one is from its
    // construction.
    provider->setExpanded(true);
    // A fixed height keeps the tree from taking the column's spare height.
    tree->setFixedHeight(90);
    layout->addWidget(tree);
    layout->addWidget(new InspectorTabBar(body));

    ui::dialogButtonRow(layout, {ui::secondaryButton(tr("Close"), body), ui::primaryButton(tr("Save"), body)});
    // 760 by 860 is a wish: on a screen with less room the window opens smaller.
    ui::fitToScreen(this, {760, 860});
}

} // namespace ostrel::tessan
