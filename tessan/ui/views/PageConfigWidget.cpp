/*
 * Edits a project's pages: a page list, a form for the chosen page or the shared settings, and
 * cards of recently modified views. The owner supplies data through the set functions and gets
 * edits back as signals; nothing is saved here. A form is filled from the stored entry while
 * m_loading mutes its controls, and an edit builds the whole entry again from the controls over
 * the stored one. m_currentRoute names the page being edited and is empty for the shared settings.
 * Dialogs do not block, so their results are checked against what the form shows by then.
 */
#include "ui/views/PageConfigWidget.h"

#include "model/JsonFiles.h"
#include "model/PageEntry.h"
#include "model/PageModelEntries.h"
#include "model/OffThread.h"
#include "model/ThumbnailNames.h"
#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/EnterActivates.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ui/views/ParamEditorDialog.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/shell/BoundedImages.h"
#include "ostrel/shell/GuardedFiles.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/net/LogText.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/SegmentedControl.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace ostrel::tessan {

namespace {

// The numbers are the order in which the constructor adds the three widgets to m_stack, so both
// have to change together.
enum StackPage { HintPage = 0, SharedPage = 1, PagePage = 2 };

// A dialog whose OK (the button, Enter, or accept() itself) is held back by a question, asked
// without waiting, when a reload changed what it changed too.
class CheckedDialog : public QDialog
{
public:
    using QDialog::QDialog;
    // The labels of the fields changed meanwhile, one a line; none lets OK through.
    std::function<QString()> changedMeanwhile;
    // QDialog::accept() is what emits accepted(), so the handlers that apply the edit run after
    // the question is settled, not when OK is pressed.
    void accept() override
    {
        const QString names = changedMeanwhile ? changedMeanwhile() : QString();
        if (names.isEmpty()) {
            QDialog::accept();
            return;
        }
        // Keep editing leaves the dialog up as it is.
        askReplaceChangedMeanwhile(this, names, [this] { QDialog::accept(); });
    }
};

// The hint's text wraps in a narrow centre at a large scale, so the page list beside it fits.
// Its page is far taller than its lines: it asks for no height of its own for a width, which
// would make the window's page scroll for what the other rows would like.
class WrappedHint : public QLabel
{
public:
    explicit WrappedHint(const QString &text, QWidget *parent) : QLabel(text, parent) { setWordWrap(true); }
    bool hasHeightForWidth() const override { return false; }
};

// A dock slot in the form the Advanced dialog writes it: what a field shows when the key is missing,
// no breakpoint unless the content is Auto, and no value for a blank text.
QVariantMap dockSlotFields(const QVariantMap &slot)
{
    // An invalid QVariant means "no value". The result must match what written() in editDockSlot()
    // builds, key by key, because the two are compared there. A "push" slot that still stores a
    // breakpoint of 600 therefore gives no breakpoint here, just as the dialog would write none.
    const auto valueOrNone = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    const QString content = slot.value(QStringLiteral("content"), QStringLiteral("push")).toString();
    const QVariantMap params = slot.value(QStringLiteral("params")).toMap();
    return QVariantMap{
        {QStringLiteral("display"), slot.value(QStringLiteral("display"), QStringLiteral("visible")).toString()},
        {QStringLiteral("content"), content},
        {QStringLiteral("autoBreakpoint"),
         content == QLatin1String("auto") ? QVariant(slot.value(QStringLiteral("autoBreakpoint"), 480).toInt()) : QVariant()},
        {QStringLiteral("modal"), slot.value(QStringLiteral("modal")).toBool()},
        {QStringLiteral("handle"), valueOrNone(slot.value(QStringLiteral("handle")).toString())},
        {QStringLiteral("dockId"), valueOrNone(slot.value(QStringLiteral("dockId")).toString().trimmed())},
        {QStringLiteral("params"), params.isEmpty() ? QVariant() : QVariant(params)},
    };
}
// Row 0 is "Shared settings" and row 1 the separator line. rebuildPageList() removes rows from
// here on and leaves those two.
constexpr int kFirstPageRow = 2;
// Routes and view names come from the project file, of any length: Qt lays a shown text out whole
// at every paint, so a megabyte name held the editor for seconds each time. The list rows, the
// combo items and the dock sides show a cut; the whole name stays in their data and in the page.
constexpr qsizetype kShownNameChars = 300;
// A page row that names both its route and its view gives each half of this.
constexpr qsizetype kToolTipNameChars = 2000;

QString shownName(const QString &name)
{
    return cutWithEllipsis(name, kShownNameChars);
}

// The tool tip of a text shown cut: the name, at more length; none when it shows whole.
QString cutNameToolTip(const QString &name)
{
    return name.size() > kShownNameChars ? ui::plainToolTip(cutWithEllipsis(name, kToolTipNameChars)) : QString();
}
constexpr int kItemHeight = 28;
constexpr int kMaxRecentCards = 12;
constexpr int kThumbnailHeight = 115;
// The designer writes a view's picture at most 800 pixels wide, as tall as the canvas was: far
// more than that is not one of its pictures.
constexpr qint64 kMaxThumbnailBytes = 16 * 1024 * 1024;
constexpr int kMaxThumbnailSide = 4096;
constexpr int kCornerRadius = 11;
// This order holds for every array of four sides in the class: the frames of both forms and the
// sideSlots arrays that pair them with the dock fields. Indexes 0 and 1 are the horizontal sides.
// Changing it in one place alone would store a dock on the wrong side.
const char *const kSides[4] = {"top", "bottom", "left", "right"};

// In pixels: the height of a top or bottom dock, or the width of a left or right one. It serves a
// newly added view and a slot whose stored size is missing or below 1.
int defaultDockSize(bool horizontal)
{
    return horizontal ? 48 : 220;
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(uiFont(12, QFont::Medium));
    return label;
}

QIcon mutedGlyph(const QString &glyph, ColorToken tone)
{
    return TessanIcons::icon(glyph, 14, tokenColor(tone));
}

// Only the two top corners of a card's picture are rounded.
QPixmap clipTopCorners(const QPixmap &source)
{
    QPixmap out(source.size());
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    // The painter works in logical units, so the clip does too: a 400 x 230 source at a pixel
    // ratio of 2 is clipped as 200 x 115.
    const QSizeF logical = QSizeF(source.size()) / source.devicePixelRatio();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), logical), kCornerRadius, kCornerRadius);
    // All four corners are rounded first; this rectangle then fills the lower two again. At a
    // height of 115 it starts at 11 and is 104 high.
    QPainterPath lower;
    lower.addRect(QRectF(0, kCornerRadius, logical.width(), logical.height() - kCornerRadius));
    clip = clip.united(lower).simplified();
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, source);
    return out;
}

// The pixmap is drawn once in the colours of the moment, so it has to be set again after a theme
// change, which showThumbnail() arranges.
void setViewPlaceholderIcon(QLabel *label)
{
    const QIcon icon(new ThemedSvgIconEngine(QStringLiteral(":/icons/view.svg"), int(IconTone::Muted)));
    label->setPixmap(icon.pixmap(QSize(32, 32), label->devicePixelRatioF()));
}

// A tag that names the queue the thumbnail rounds share. It serves as a template argument, so it
// needs no definition.
struct ThumbnailQueue;

} // namespace

// A view's picture, read and scaled to its card; on a worker.
PageConfigWidget::Thumbnail PageConfigWidget::readThumbnail(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    // Anything can be in the folder: a pipe would hold this worker and every later round, a huge
    // file or picture would be read whole.
    if (!shell::fileRefusal(path, kMaxThumbnailBytes).isEmpty())
        return {Thumbnail::Unreadable, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Thumbnail::Unreadable, {}};
    // The file can grow after the size was checked, so the read is bounded as well. Asking for one
    // byte more than the limit tells a file of exactly 16 MiB, which passes, from a larger one,
    // which does not.
    QByteArray bytes = file.read(kMaxThumbnailBytes + 1);
    if (bytes.size() > kMaxThumbnailBytes)
        return {Thumbnail::Unreadable, {}};
    const QImage picture = shell::decodeBoundedImage(bytes, kMaxThumbnailSide);
    if (picture.isNull())
        return {Thumbnail::Unreadable, {}};
    // The card shows the picture's middle: cut to the card's shape before scaling, so a thin strip
    // of a picture is not first blown up to many megapixels.
    const QSize card(200, kThumbnailHeight);
    // The picture has been cut to the card's shape by now, so ignoring the aspect ratio here does
    // not stretch it visibly and gives exactly 200 x 115.
    return {Thumbnail::Picture,
            shell::middleAtShape(picture, card).scaled(card, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
}

namespace {

// Text compared as text, the greater first; views without a stamp come last.
bool newerModifiedFirst(const QVariant &a, const QVariant &b)
{
    // Strictly greater, as std::sort requires: two views with equal stamps, or none, compare false
    // both ways and may end up in either order.
    return pageModelMember(a, QStringLiteral("lastModifiedAt")).toString()
           > pageModelMember(b, QStringLiteral("lastModifiedAt")).toString();
}

QString styleSheetFor()
{
    // The colours go in as fixed hex text, which is why the constructor sets the sheet again at
    // each theme change. The arguments fill %1 to %7 by position: surface, border, muted, accent,
    // text, error, bg.
    const auto c = [](ColorToken t) { return tokenHex(t); };
    return QStringLiteral(
               "QPushButton#pageAddBtn, QPushButton#pageDelBtn { background: transparent; border: none; padding: 0; }"
               "QFrame#dockSlot { background: %1; border: 1px solid %2; border-radius: 8px; }"
               "QPushButton#dockAddBtn { background: transparent; border: 1px dashed %2; color: %3; border-radius: 8px;"
               " padding: 3px 8px; }"
               "QPushButton#dockAddBtn:hover { border-color: %4; color: %4; }"
               "QLabel#dockViewLabel { color: %5; background: transparent; }"
               "QPushButton#dockRemoveBtn { background: transparent; border: none; color: %3; padding: 0; }"
               "QPushButton#dockRemoveBtn:hover { color: %6; }"
               "QFrame#centerForm { background: %7; border: none; }"
               "QFrame#pageLeftPanel { background: %1; border: none; border-right: 1px solid %2; }"
               "QFrame#pageRecentArea { background: %7; border: none; border-top: 1px solid %2; }"
               "QFrame#recentViewCard:focus { border: 1px solid %4; }")
        .arg(c(ColorToken::surface), c(ColorToken::border), c(ColorToken::muted), c(ColorToken::accent),
             c(ColorToken::text), c(ColorToken::error), c(ColorToken::bg));
}

// The Tab stops under a layout in the order it lays them out; a scrolled area's content comes
// before the area itself.
void appendTabStops(QLayout *layout, QList<QWidget *> &out)
{
    // A null layout ends the recursion at once. That is the case for a spacer item and for a
    // widget that has no layout of its own.
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QWidget *w = item->widget();
        if (!w) {
            appendTabStops(item->layout(), out);
            continue;
        }
        if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget())
            appendTabStops(area->widget()->layout(), out);
        // A widget that takes Tab focus counts as one stop and is not searched further, so the
        // inner parts of a spin box or combo box do not appear. One that takes none is treated as
        // a container.
        if (w->focusPolicy() & Qt::TabFocus)
            out << w;
        else
            appendTabStops(w->layout(), out);
    }
}

} // namespace

// A value's position is its segment index: showPage() looks the index up here and formPage() turns
// it back into the value. The constructor preselects the last entry, "inherited", by position, so
// a value added at the end would change that default.
const QStringList &pageCornerPriorities()
{
    static const QStringList values{QStringLiteral("left-right"), QStringLiteral("top-bottom"),
                                    QStringLiteral("inherited")};
    return values;
}

// Works by position as well: the index found in showSharedSettings() must mean the same value in
// emitSharedSettingsChanged(). There is no "inherited" here.
const QStringList &sharedCornerPriorities()
{
    static const QStringList values{QStringLiteral("left-right"), QStringLiteral("top-bottom")};
    return values;
}

// Builds both forms and all eight dock sides once, without data. Later calls refill these widgets
// instead of replacing them, so the member pointers stay valid for the life of the widget. The
// strip of cards comes last, and orderTabStops() does nothing until it exists.
PageConfigWidget::PageConfigWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pageConfigWidget"));
    setStyleSheet(styleSheetFor());
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this,
            [this] { setStyleSheet(styleSheetFor()); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row, 1);

    // The page list.
    auto *left = new QFrame(this);
    left->setObjectName(QStringLiteral("pageLeftPanel"));
    left->setFixedWidth(260);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    auto *header = new QWidget(left);
    header->setFixedHeight(36);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 0, 6, 0);
    headerLayout->setSpacing(2);
    auto *heading = new QLabel(QStringLiteral("Page Configuration"), header);
    heading->setFont(uiFont(13, QFont::DemiBold));
    headerLayout->addWidget(heading, 1);
    const auto headerButton = [&](const char *name, const QString &glyph, const QString &tip) {
        auto *button = new QPushButton(header);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(22, 22);
        button->setIcon(mutedGlyph(glyph, ColorToken::muted));
        button->setIconSize(QSize(14, 14));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setCursor(Qt::PointingHandCursor);
        headerLayout->addWidget(button);
        return button;
    };
    m_addButton = headerButton("pageAddBtn", QStringLiteral("add"), QStringLiteral("Add page"));
    m_deleteButton = headerButton("pageDelBtn", QStringLiteral("delete"), QStringLiteral("Delete selected page"));
    m_deleteButton->setEnabled(false);
    m_deleteButton->installEventFilter(this);
    leftLayout->addWidget(header);
    leftLayout->addWidget(ui::hairline(left));
    m_pageList = new QListWidget(left);
    m_pageList->setObjectName(QStringLiteral("pageList"));
    m_pageList->setFrameShape(QFrame::NoFrame);
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sharedItem = new QListWidgetItem(QStringLiteral("Shared settings"), m_pageList);
    m_sharedItem->setSizeHint(QSize(0, kItemHeight));
    QFont italic = m_sharedItem->font();
    italic.setItalic(true);
    m_sharedItem->setFont(italic);
    // Without item flags the line can be neither selected nor clicked, and onCurrentItemChanged()
    // recognises it by just that.
    auto *separator = new QListWidgetItem(m_pageList);
    separator->setFlags(Qt::NoItemFlags);
    separator->setSizeHint(QSize(0, 1));
    separator->setBackground(tokenColor(ColorToken::border));
    leftLayout->addWidget(m_pageList, 1);
    row->addWidget(left);

    connect(m_addButton, &QPushButton::clicked, this, &PageConfigWidget::newPageRequested);
    connect(m_deleteButton, &QPushButton::clicked, this, &PageConfigWidget::confirmDeletePage);
    connect(m_pageList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) { onCurrentItemChanged(current); });
    connect(m_pageList, &QListWidget::itemDoubleClicked, this, &PageConfigWidget::openPrimaryViewOf);
    runOnEnter(m_pageList, [this](const QModelIndex &) { openPrimaryViewOf(m_pageList->currentItem()); });

    // The hint, the shared form and the page form.
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pageStack"));
    auto *hintLabel = new WrappedHint(QStringLiteral("Select a page or Shared settings."), m_stack);
    hintLabel->setAlignment(Qt::AlignCenter);
    ui::setRole(hintLabel, "hint");
    m_stack->addWidget(hintLabel);

    auto *sharedCentre = new QFrame;
    sharedCentre->setObjectName(QStringLiteral("centerForm"));
    sharedCentre->setFrameShape(QFrame::NoFrame);
    auto *sharedLayout = new QVBoxLayout(sharedCentre);
    sharedLayout->setContentsMargins(20, 16, 20, 16);
    sharedLayout->setSpacing(8);
    sharedLayout->addWidget(fieldLabel(QStringLiteral("Corner priority"), sharedCentre));
    m_sharedCorner = new ui::SegmentedControl(sharedCentre);
    m_sharedCorner->setObjectName(QStringLiteral("sharedCorner"));
    for (const QString &value : sharedCornerPriorities())
        m_sharedCorner->addSegment(value, QString());
    m_sharedCorner->setCurrentIndex(0);
    sharedLayout->addWidget(m_sharedCorner, 0, Qt::AlignLeft);
    sharedLayout->addWidget(fieldLabel(QStringLiteral("Update mode"), sharedCentre));
    m_updateMode = new QComboBox(sharedCentre);
    m_updateMode->setObjectName(QStringLiteral("sharedUpdateMode"));
    m_updateMode->addItem(QStringLiteral("Update automatically (default)"), QStringLiteral("auto"));
    m_updateMode->addItem(QStringLiteral("Notify — operator chooses when"), QStringLiteral("notify"));
    sharedLayout->addWidget(m_updateMode);
    const auto flagBox = [&](const char *name, const QString &text, const QString &tip) {
        auto *box = new QCheckBox(text, sharedCentre);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        // Ticked before the connection is made, so building the box reports no edit. Later changes
        // from code are muted by m_loading.
        box->setChecked(true);
        sharedLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!m_loading)
                emitSharedSettingsChanged();
        });
        return box;
    };
    m_scriptRun = flagBox("sharedScriptRun", QStringLiteral("Allow Run Script actions from anonymous sessions"),
                          QStringLiteral("When off, Run Script actions need a signed-in operator; anonymous kiosk "
                                         "sessions get a 401."));
    m_alarmAck = flagBox("sharedAlarmAck", QStringLiteral("Allow alarm acknowledge from anonymous sessions"),
                         QStringLiteral("When off, acknowledging an alarm needs a signed-in operator; anonymous kiosk "
                                        "sessions get a 401."));
    m_scanButton = flagBox("sharedScanButton", QStringLiteral("Show the Scan code button on devices with a camera"),
                           QStringLiteral("Hallix's floating button for scanning an equipment QR code. Turn it off for "
                                          "projects that do not use QR or NFC equipment links."));
    sharedLayout->addStretch();
    connect(m_sharedCorner, &ui::SegmentedControl::segmentActivated, this, [this] {
        if (!m_loading)
            emitSharedSettingsChanged();
    });
    // Connected after the entries were added: the first addItem() changes the current index and
    // would otherwise count as an edit.
    connect(m_updateMode, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loading)
            emitSharedSettingsChanged();
    });
    // Both forms scroll down on a small screen and their fields narrow; only a form that cannot
    // narrow any further (a large scale on a small screen) scrolls sideways, so its right side stays in reach.
    auto *sharedScroll = new QScrollArea(m_stack);
    sharedScroll->setObjectName(QStringLiteral("sharedFormScroll"));
    sharedScroll->setFrameShape(QFrame::NoFrame);
    sharedScroll->setWidgetResizable(true);
    sharedScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The form was made without a parent. buildFormGrid() puts it between the four dock sides,
    // which gives it one, and the scroll area then takes over the whole grid.
    sharedScroll->setWidget(buildFormGrid(sharedCentre, m_sharedSides, true));
    m_stack->addWidget(sharedScroll);

    auto *pageCentre = new QFrame;
    pageCentre->setObjectName(QStringLiteral("centerForm"));
    pageCentre->setFrameShape(QFrame::NoFrame);
    auto *pageLayout = new QVBoxLayout(pageCentre);
    pageLayout->setContentsMargins(20, 16, 20, 16);
    pageLayout->setSpacing(8);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Page URL"), pageCentre));
    m_url = new QLineEdit(pageCentre);
    m_url->setObjectName(QStringLiteral("pageUrl"));
    // The page's URL and title are written back from their fields at every edit of the page:
    // each must hold the stored text uncut.
    ui::takeTextsWhole(m_url);
    m_url->setPlaceholderText(QStringLiteral("/"));
    m_url->setToolTip(QStringLiteral("A segment starting with a colon is a parameter: /circuit/:id gives the primary view "
                                     "a param named id. Declare the same name in the view's params (its default is the "
                                     "test value in the designer)."));
    pageLayout->addWidget(m_url);
    m_urlRefusal = new QLabel(pageCentre);
    m_urlRefusal->setObjectName(QStringLiteral("pageUrlRefusal"));
    m_urlRefusal->setTextFormat(Qt::PlainText);
    m_urlRefusal->setWordWrap(true);
    ui::setRole(m_urlRefusal, "hint");
    ui::setState(m_urlRefusal, "error");
    m_urlRefusal->hide();
    pageLayout->addWidget(m_urlRefusal);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Primary view"), pageCentre));
    m_primaryView = new QComboBox(pageCentre);
    m_primaryView->setObjectName(QStringLiteral("pagePrimaryView"));
    pageLayout->addWidget(m_primaryView);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Page title"), pageCentre));
    m_title = new QLineEdit(pageCentre);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    ui::takeTextsWhole(m_title);
    m_title->setPlaceholderText(QStringLiteral("(Optional browser tab title)"));
    pageLayout->addWidget(m_title);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Corner priority"), pageCentre));
    m_pageCorner = new ui::SegmentedControl(pageCentre);
    m_pageCorner->setObjectName(QStringLiteral("pageCorner"));
    for (const QString &value : pageCornerPriorities())
        m_pageCorner->addSegment(value, QString());
    m_pageCorner->setCurrentIndex(int(pageCornerPriorities().size()) - 1);
    pageLayout->addWidget(m_pageCorner, 0, Qt::AlignLeft);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Security"), pageCentre));
    m_capability = new QComboBox(pageCentre);
    m_capability->setObjectName(QStringLiteral("pageCapability"));
    // The entry at index 0 has empty data, which formPage() reads as "no security rule".
    m_capability->addItem(QStringLiteral("(none)"), QString());
    for (const QString &name : pageCapabilities())
        m_capability->addItem(name, name);
    pageLayout->addWidget(m_capability);
    m_effect = new QComboBox(pageCentre);
    m_effect->setObjectName(QStringLiteral("pageEffect"));
    m_effect->addItem(QStringLiteral("Login — anonymous sees an in-place sign-in"), QStringLiteral("login"));
    m_effect->addItem(QStringLiteral("Hide — absent from nav, direct link denies"), QStringLiteral("hide"));
    m_effect->addItem(QStringLiteral("Deny — signed-in but lacking access is denied"), QStringLiteral("deny"));
    pageLayout->addWidget(m_effect);
    pageLayout->addWidget(fieldLabel(QStringLiteral("Idle timeout (minutes)"), pageCentre));
    m_timeout = new QSpinBox(pageCentre);
    m_timeout->setObjectName(QStringLiteral("pageTimeout"));
    m_timeout->setRange(1, 480);
    m_timeout->setValue(15);
    // A typed number changes the page once it is typed: each change is an undo step and a save.
    m_timeout->setKeyboardTracking(false);
    pageLayout->addWidget(m_timeout);
    pageLayout->addStretch();
    // The controls of the page form share this handler. showPage() sets them from code, and
    // m_loading keeps that from being reported as an edit.
    const auto pageEdited = [this] {
        if (!m_loading)
            emitPageChanged();
    };
    // Text reported is the page's: a reload while the field keeps its focus shows the stored text again.
    for (QLineEdit *line : {m_url, m_title})
        connect(line, &QLineEdit::editingFinished, this, [this, line] {
            if (m_loading)
                return;
            emitPageChanged();
            line->setModified(false);
        });
    connect(m_primaryView, &QComboBox::currentIndexChanged, this, pageEdited);
    connect(m_capability, &QComboBox::currentIndexChanged, this, pageEdited);
    connect(m_effect, &QComboBox::currentIndexChanged, this, pageEdited);
    connect(m_pageCorner, &ui::SegmentedControl::segmentActivated, this, pageEdited);
    connect(m_timeout, &QSpinBox::valueChanged, this, pageEdited);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("pageFormScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(buildFormGrid(pageCentre, m_pageSides, false));
    // A combo box is as narrow as the form needs; its list still shows the whole texts.
    for (QComboBox *combo : {m_primaryView, m_capability, m_effect, m_updateMode}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(12);
    }
    m_stack->addWidget(scroll);
    m_stack->setCurrentIndex(HintPage);
    row->addWidget(m_stack, 1);

    // The views modified last.
    auto *recent = new QFrame(this);
    recent->setObjectName(QStringLiteral("pageRecentArea"));
    recent->setFixedHeight(210);
    auto *recentLayout = new QVBoxLayout(recent);
    recentLayout->setContentsMargins(15, 10, 15, 10);
    recentLayout->setSpacing(8);
    recentLayout->addWidget(ui::sectionHeader(QStringLiteral("Recently modified views"), recent));
    auto *recentScroll = new QScrollArea(recent);
    recentScroll->setObjectName(QStringLiteral("pageRecentScroll"));
    recentScroll->setFrameShape(QFrame::NoFrame);
    recentScroll->setWidgetResizable(true);
    recentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *strip = new QWidget(recentScroll);
    strip->setObjectName(QStringLiteral("pageRecentStrip"));
    m_recentStrip = new QHBoxLayout(strip);
    m_recentStrip->setContentsMargins(0, 0, 0, 0);
    m_recentStrip->setSpacing(15);
    // This stretch stays the last item of the strip for good: cards are inserted before it, and
    // rebuildRecentViews() stops removing when one item is left.
    m_recentStrip->addStretch();
    recentScroll->setWidget(strip);
    recentLayout->addWidget(recentScroll);
    outer->addWidget(recent);
    rebuildRecentViews();
    orderTabStops();
}

PageConfigWidget::~PageConfigWidget()
{
    // The fields go while the members they reach are alive: a focused one reports its text on its
    // way out, and nothing it reports is an edit now.
    m_loading = true;
    // Its hover icon is set by this editor's filter, which a dying button must not reach.
    if (m_deleteButton)
        m_deleteButton->removeEventFilter(this);
    // Just the direct children: deeper widgets are deleted by their parents, and listing them here
    // too would delete them twice.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

// Chains the stops pairwise in layout order. It has to run after every rebuild of a dock side or
// of the cards, because new widgets join the end of the focus chain, wherever they are shown.
void PageConfigWidget::orderTabStops()
{
    // Still being built: the constructor orders everything once it is.
    if (!m_recentStrip)
        return;
    QList<QWidget *> stops;
    appendTabStops(layout(), stops);
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Arranges the form like the screen it describes: top and bottom docks across all three columns,
// left and right beside the centre, which alone takes the spare space. "sides" is the caller's
// member array and is filled here, each side starting empty with its "+ Add" button.
QWidget *PageConfigWidget::buildFormGrid(QFrame *centre, QFrame *(&sides)[4], bool shared)
{
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        const bool horizontal = i < 2;
        sides[i] = makeDockSlotFrame(QLatin1String(kSides[i]), horizontal, shared);
        fillDockSlot(sides[i], {});
    }
    // The indexes follow kSides, not the rows: 0 is top, 2 left, 3 right and 1 bottom.
    layout->addWidget(sides[0], 0, 0, 1, 3);
    layout->addWidget(sides[2], 1, 0);
    layout->addWidget(centre, 1, 1);
    layout->addWidget(sides[3], 1, 2);
    layout->addWidget(sides[1], 2, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(1, 1);
    return grid;
}

// The frame carries its state in dynamic properties. "assignedSlot" is the slot itself: the forms
// build their docks from it, not from the widgets shown inside. "sharedForm" tells emitFor() whose
// edit a change is, and "side" names the frame in the slot dialog.
QFrame *PageConfigWidget::makeDockSlotFrame(const QString &side, bool horizontal, bool shared)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("dockSlot"));
    frame->setProperty("side", side);
    frame->setProperty("horizontal", horizontal);
    frame->setProperty("sharedForm", shared);
    frame->setProperty("assignedSlot", QVariantMap());
    // The 90 pixels are the thickness of the frame in this form. The dock's real size is a value
    // in its slot.
    if (horizontal)
        frame->setFixedHeight(90);
    else
        frame->setFixedWidth(90);
    return frame;
}

// Reports a change of one side for the form it belongs to. "assignedSlot" must be up to date
// before the call, because the form is read back from that property.
void PageConfigWidget::emitFor(QFrame *frame)
{
    if (m_loading)
        return;
    if (frame->property("sharedForm").toBool())
        emitSharedSettingsChanged();
    else
        emitPageChanged();
}

// Stores the slot on the frame and rebuilds what the side shows: an add button without a view, or
// the name, size and buttons with one. It reports nothing, so loading a form can use it freely; a
// caller that makes an edit calls emitFor() afterwards.
void PageConfigWidget::fillDockSlot(QFrame *frame, const QVariantMap &slot)
{
    frame->setProperty("assignedSlot", slot);
    const QString view = slot.value(QStringLiteral("view")).toString();
    const bool horizontal = frame->property("horizontal").toBool();
    // The side may be rebuilt from a click of one of its own buttons: its widgets leave at once, and go later.
    for (QWidget *child : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // A widget keeps the layout it has and refuses a second one, so the old one goes first. On the
    // first fill there is none, and deleting null does nothing.
    delete frame->layout();
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(3);
    layout->setAlignment(Qt::AlignCenter);
    if (view.isEmpty()) {
        auto *add = new QPushButton(QStringLiteral("+ Add"), frame);
        add->setObjectName(QStringLiteral("dockAddBtn"));
        add->setCursor(Qt::PointingHandCursor);
        layout->addWidget(add, 0, Qt::AlignCenter);
        connect(add, &QPushButton::clicked, this, [this, frame, horizontal] { addDockView(frame, horizontal); });
        orderTabStops();
        return;
    }
    auto *label = new QLabel(shownName(view), frame);
    label->setObjectName(QStringLiteral("dockViewLabel"));
    label->setToolTip(cutNameToolTip(view));
    // A view's name is the user's text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *size = new QSpinBox(frame);
    size->setObjectName(QStringLiteral("dockSize"));
    size->setRange(16, 2000);
    size->setSuffix(QStringLiteral(" px"));
    size->setAlignment(Qt::AlignCenter);
    size->setKeyboardTracking(false);
    const int stored = slot.value(QStringLiteral("size")).toInt();
    // Set before the connection below, so neither the default nor the limit of 16 to 2000 counts
    // as an edit. A stored size of 5 shows as 16 and stays 5 in the slot until the user changes
    // it.
    size->setValue(stored < 1 ? defaultDockSize(horizontal) : stored);
    layout->addWidget(size);
    connect(size, &QSpinBox::valueChanged, this, [this, frame](int value) {
        if (m_loading)
            return;
        // Read from the property at this moment, not from the slot passed in above: the Advanced
        // dialog may have changed other fields since, and they must survive a new size.
        QVariantMap assigned = frame->property("assignedSlot").toMap();
        assigned.insert(QStringLiteral("size"), value);
        frame->setProperty("assignedSlot", assigned);
        emitFor(frame);
    });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto *advanced = new QPushButton(QStringLiteral("Advanced…"), frame);
    advanced->setObjectName(QStringLiteral("dockAdvanced"));
    advanced->setCursor(Qt::PointingHandCursor);
    auto *remove = new QPushButton(QStringLiteral("×"), frame);
    remove->setObjectName(QStringLiteral("dockRemoveBtn"));
    remove->setFixedSize(18, 18);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(QStringLiteral("Clear this dock slot"));
    remove->setAccessibleName(QStringLiteral("Clear this dock slot"));
    buttons->addWidget(advanced);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    connect(advanced, &QPushButton::clicked, this, [this, frame] { editDockSlot(frame); });
    // The emptied slot is stored first and reported after, so the form that gets built already has
    // this side free.
    connect(remove, &QPushButton::clicked, this, [this, frame] {
        fillDockSlot(frame, {});
        emitFor(frame);
    });
    orderTabStops();
}

// Tells whether a dialog's result still fits: the side holds the view it was opened for and, on
// the page form, the same page is shown. The shared form has no route to compare. An empty view
// asks whether the side is still free, as addDockView() does.
bool PageConfigWidget::dockSlotStillShows(QFrame *frame, const QString &view, const QString &route) const
{
    if (frame->property("assignedSlot").toMap().value(QStringLiteral("view")).toString() != view)
        return false;
    return frame->property("sharedForm").toBool() || m_currentRoute == route;
}

void PageConfigWidget::sayDockSlotChangedMeanwhile()
{
    ui::showNotice(m_dockSlotNotice, this, QMessageBox::Information, QStringLiteral("Dock slot"),
                   QStringLiteral("While the dialog was open, a reload changed this dock slot or the page shown, so "
                                  "your change was not applied."),
                   QStringLiteral("dockSlotChangedBox"));
}

// Returns while the picker is still open. The route is noted now and the frame held by a guarded
// pointer, because both can have changed when a name comes back.
void PageConfigWidget::addDockView(QFrame *frame, bool horizontal)
{
    const QString route = m_currentRoute;
    const QPointer<QFrame> sideFrame(frame);
    pickDockView(QString(), [this, sideFrame, horizontal, route](const QString &name) {
        if (name.isEmpty() || !sideFrame)
            return;
        // A reload while the list was up may have put a view in this side, or shown another page.
        if (!dockSlotStillShows(sideFrame, QString(), route)) {
            sayDockSlotChangedMeanwhile();
            return;
        }
        // The other fields keep the defaults of PageDockSlot. The slot is put on the side first
        // and reported after that.
        PageDockSlot slot;
        slot.view = name;
        slot.size = defaultDockSize(horizontal);
        fillDockSlot(sideFrame, dockSlotToJson(slot));
        emitFor(sideFrame);
    });
}

// Passes the whole name of the chosen view to "picked", or an empty one for "(none)". Cancel does
// not call it at all. The function returns as soon as the dialog is open, so whatever the callback
// captures must last beyond the caller.
void PageConfigWidget::pickDockView(const QString &current, std::function<void(const QString &)> picked)
{
    // A child of the widget: deleted with it, when nothing is picked.
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Select view"));
    dialog->setObjectName(QStringLiteral("selectDockViewDialog"));
    dialog->setFixedWidth(300);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Select view for this dock slot:"), dialog));
    auto *combo = new QComboBox(dialog);
    combo->setObjectName(QStringLiteral("dockViewCombo"));
    combo->addItem(QStringLiteral("(none)"));
    for (const QString &name : orderedViewNames())
        combo->addItem(shownName(name), name);
    const int index = combo->findData(current);
    // A name that is not in the list gives -1, which selects "(none)" just as index 0 does.
    combo->setCurrentIndex(index > 0 ? index : 0);
    layout->addWidget(combo);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    connect(dialog, &QDialog::accepted, this, [combo, picked = std::move(picked)] {
        // The name comes from the item's data, since the text shown may be cut.
        picked(combo->currentIndex() > 0 ? combo->currentData().toString() : QString());
    });
    dialog->open();
}

// Edits the slot's fields apart from view and size. The dialog's values are taken once it is
// filled and again at OK, and just the fields that differ between the two are written. A field the
// user left alone thus keeps whatever a reload has put there meanwhile.
void PageConfigWidget::editDockSlot(QFrame *frame)
{
    const QVariantMap slot = frame->property("assignedSlot").toMap();
    const QString view = slot.value(QStringLiteral("view")).toString();
    const QString side = frame->property("side").toString();
    const QString route = m_currentRoute;
    const QPointer<QFrame> sideFrame(frame);
    // Not waited for, as the view picker: OK acts on the side as it is by then.
    auto *dialog = new CheckedDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Dock Slot — %1").arg(shownName(view)));
    dialog->setObjectName(QStringLiteral("dockSlotDialog"));
    dialog->setMinimumWidth(320);
    auto *form = new QFormLayout(dialog);
    const auto choice = [&](const char *name, const QList<QPair<QString, QString>> &items, const QString &value) {
        auto *combo = new QComboBox(dialog);
        combo->setObjectName(QLatin1String(name));
        for (const auto &item : items)
            combo->addItem(item.first, item.second);
        // A stored value the list does not offer shows the first entry. That entry is then part of
        // the values at opening, so the stored one stays unless the user picks something else.
        const int index = combo->findData(value);
        combo->setCurrentIndex(index >= 0 ? index : 0);
        return combo;
    };
    auto *display = choice("dockDisplay", {{"Visible", "visible"}, {"On demand", "onDemand"}},
                           slot.value(QStringLiteral("display"), QStringLiteral("visible")).toString());
    auto *content = choice("dockContent", {{"Push", "push"}, {"Cover", "cover"}, {"Auto", "auto"}},
                           slot.value(QStringLiteral("content"), QStringLiteral("push")).toString());
    auto *breakpoint = new QSpinBox(dialog);
    breakpoint->setObjectName(QStringLiteral("dockBreakpoint"));
    breakpoint->setRange(0, 10000);
    breakpoint->setSuffix(QStringLiteral(" px"));
    breakpoint->setValue(slot.value(QStringLiteral("autoBreakpoint"), 480).toInt());
    auto *modal = new QCheckBox(dialog);
    modal->setObjectName(QStringLiteral("dockModal"));
    modal->setChecked(slot.value(QStringLiteral("modal")).toBool());
    auto *handle = choice("dockHandle", {{"Default", ""}, {"Show", "show"}, {"Hide", "hide"}},
                          slot.value(QStringLiteral("handle")).toString());
    auto *dockId = new QLineEdit(dialog);
    dockId->setObjectName(QStringLiteral("dockIdEdit"));
    // OK writes the box back whole: the stored id must go in uncut.
    ui::takeTextsWhole(dockId);
    dockId->setText(slot.value(QStringLiteral("dockId")).toString());
    dockId->setPlaceholderText(side);
    auto *paramsButton = new QPushButton(QStringLiteral("Params…"), dialog);
    paramsButton->setObjectName(QStringLiteral("dockParams"));
    form->addRow(QStringLiteral("Display:"), display);
    form->addRow(QStringLiteral("Content:"), content);
    form->addRow(QStringLiteral("Auto breakpoint:"), breakpoint);
    form->addRow(QStringLiteral("Modal:"), modal);
    form->addRow(QStringLiteral("Handle:"), handle);
    form->addRow(QStringLiteral("Dock ID:"), dockId);
    form->addRow(QString(), paramsButton);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The breakpoint applies to Auto content alone. The function also runs once by hand, because
    // the first choice was made before the connection.
    const auto contentChanged = [content, breakpoint] {
        breakpoint->setEnabled(content->currentData().toString() == QLatin1String("auto"));
    };
    connect(content, &QComboBox::currentIndexChanged, dialog, contentChanged);
    contentChanged();
    // Shared, because the handlers outlive this function: the params editor replaces the map on
    // its OK, and written() reads it when the slot dialog closes.
    const auto params = std::make_shared<QVariantMap>(slot.value(QStringLiteral("params")).toMap());
    connect(paramsButton, &QPushButton::clicked, dialog, [this, dialog, params, view] {
        // Over the slot dialog and gone with it; OK keeps the params for the slot dialog's OK.
        auto *editor = new ParamEditorDialog(*params, declaredParamDefaults(view), nullptr, dialog);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->setWindowTitle(QStringLiteral("Dock params"));
        const QPointer<ParamEditorDialog> guard(editor);
        connect(editor, &QDialog::accepted, dialog, [guard, params] {
            if (guard)
                *params = guard->params();
        });
        editor->open();
    });
    // What OK writes for each field; no value takes the key away.
    const auto written = [display, content, breakpoint, modal, handle, dockId, params] {
        const auto valueOrNone = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
        // Going from Auto to Push gives the breakpoint no value, so its key is removed from the
        // slot instead of staying behind unused.
        const bool autoContent = content->currentData().toString() == QLatin1String("auto");
        return QVariantMap{
            {QStringLiteral("display"), display->currentData().toString()},
            {QStringLiteral("content"), content->currentData().toString()},
            {QStringLiteral("autoBreakpoint"), autoContent ? QVariant(breakpoint->value()) : QVariant()},
            {QStringLiteral("modal"), modal->isChecked()},
            {QStringLiteral("handle"), valueOrNone(handle->currentData().toString())},
            {QStringLiteral("dockId"), valueOrNone(dockId->text().trimmed())},
            {QStringLiteral("params"), params->isEmpty() ? QVariant() : QVariant(*params)},
        };
    };
    // Taken after every field is filled, so what a control adjusted on its own, such as a
    // breakpoint cut to its range, belongs to the starting point and is not an edit.
    const QVariantMap atOpen = written();
    // A field a reload changed too, each its own way: OK asks before the reloaded value is replaced.
    const QVariantMap storedAtOpen = dockSlotFields(slot);
    // When the side is gone or shows something else there is nothing to ask: an empty text lets OK
    // through, and applyDockSlotEdit() then gives the notice instead of writing.
    dialog->changedMeanwhile = [this, sideFrame, view, route, written, atOpen, storedAtOpen] {
        if (!sideFrame || !dockSlotStillShows(sideFrame, view, route))
            return QString();
        const QVariantMap storedNow = dockSlotFields(sideFrame->property("assignedSlot").toMap());
        const QVariantMap edited = written();
        static const QList<QPair<QString, QString>> labels{
            {QStringLiteral("display"), QStringLiteral("Display")},   {QStringLiteral("content"), QStringLiteral("Content")},
            {QStringLiteral("autoBreakpoint"), QStringLiteral("Auto breakpoint")},
            {QStringLiteral("modal"), QStringLiteral("Modal")},       {QStringLiteral("handle"), QStringLiteral("Handle")},
            {QStringLiteral("dockId"), QStringLiteral("Dock ID")},    {QStringLiteral("params"), QStringLiteral("Params")}};
        QStringList conflicts;
        // Three things make a conflict: the user changed the field, a reload changed it, and the
        // two differ. With handle "show" at opening, the user's "hide" and a reload that took the
        // handle away, Handle is listed. Had the reload also stored "hide", nothing would be
        // asked.
        for (const auto &[key, label] : labels)
            if (edited.value(key) != atOpen.value(key) && storedNow.value(key) != storedAtOpen.value(key)
                && storedNow.value(key) != edited.value(key))
                conflicts << label;
        return conflicts.join(QLatin1Char('\n'));
    };
    connect(dialog, &QDialog::accepted, this, [this, sideFrame, view, route, written, atOpen] {
        if (sideFrame)
            applyDockSlotEdit(sideFrame, view, route, atOpen, written());
    });
    dialog->open();
}

void PageConfigWidget::applyDockSlotEdit(QFrame *frame, const QString &view, const QString &route,
                                         const QVariantMap &atOpen, const QVariantMap &atClose)
{
    // A reload while the dialog was up refilled the side: what the dialog changed is laid over
    // the slot there is now, and nothing when it now holds another view or the form another page.
    if (!dockSlotStillShows(frame, view, route)) {
        sayDockSlotChangedMeanwhile();
        return;
    }
    QVariantMap now = frame->property("assignedSlot").toMap();
    // Compares the dialog's values at OK with those at opening. Ticking Modal goes from false to
    // true and is inserted. Emptying the dock ID leaves an invalid value, so the key is removed.
    // Unchanged fields are skipped and keep what the slot holds now.
    for (auto it = atClose.cbegin(); it != atClose.cend(); ++it) {
        if (it.value() == atOpen.value(it.key()))
            continue;
        if (it.value().isValid())
            now.insert(it.key(), it.value());
        else
            now.remove(it.key());
    }
    // The trip through PageDockSlot brings the map into the same form the other sides carry. The
    // side is not filled again, because it shows just the view's name and size, and the dialog
    // changes neither.
    frame->setProperty("assignedSlot", dockSlotToJson(PageDockSlot::fromVariantMap(now)));
    emitFor(frame);
}

// The values the params editor starts from, taken from the first view with that name; an unknown
// view gives none. A param declared as a map with "defaultValue" yields that value and anything
// else yields itself: {"id": {"defaultValue": 7}, "mode": "auto"} gives id 7 and mode "auto".
QVariantMap PageConfigWidget::declaredParamDefaults(const QString &viewName) const
{
    if (viewName.isEmpty())
        return {};
    for (const QVariant &entry : m_views) {
        if (pageModelMember(entry, QStringLiteral("name")).toString() != viewName)
            continue;
        const QVariantMap view = entry.toMap();
        QVariantMap out;
        const QVariantMap params = view.value(QStringLiteral("params")).toMap();
        for (auto it = params.begin(); it != params.end(); ++it) {
            const QVariantMap declaration = it.value().toMap();
            const bool hasDefault = it.value().metaType() == QMetaType::fromType<QVariantMap>()
                                    && declaration.contains(QStringLiteral("defaultValue"));
            out.insert(it.key(), hasDefault ? declaration.value(QStringLiteral("defaultValue")) : it.value());
        }
        return out;
    }
    return {};
}

// Docked views come first, as the likely choice for a dock slot, then the others. Within each
// group the order is the one the views were given in, and entries without a name are left out.
QStringList PageConfigWidget::orderedViewNames() const
{
    QStringList docked;
    QStringList others;
    for (const QVariant &entry : m_views) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        (pageModelMember(entry, QStringLiteral("kind")).toString() == QLatin1String("docked") ? docked : others) << name;
    }
    return docked + others;
}

// Switches the stack to the form of the chosen row and fills it. rebuildPageList() also calls it
// directly, to load the form again when the selection has not moved.
void PageConfigWidget::onCurrentItemChanged(QListWidgetItem *item)
{
    // The list is connected before the constructor makes the stack, so a selection change could
    // come too early.
    if (!m_stack)
        return;
    if (!item || item->flags() == Qt::NoItemFlags) {
        m_deleteButton->setEnabled(false);
        m_stack->setCurrentIndex(HintPage);
        return;
    }
    if (item == m_sharedItem) {
        m_deleteButton->setEnabled(false);
        setUrlRefusal(QString());
        m_currentRoute.clear();
        showSharedSettings();
        return;
    }
    m_deleteButton->setEnabled(true);
    // Set before showPage(), which finds the page to load by this route.
    m_currentRoute = item->data(Qt::UserRole).toString();
    // Filling the controls fires their change signals. While this flag is set they are not taken
    // for the user's edits.
    m_loading = true;
    showPage();
    m_loading = false;
    m_stack->setCurrentIndex(PagePage);
}

// Looks in the pages last given by setPages(), not in the form. An empty map means there is no
// such page, and callers test for that. If two entries share a route, the first one is found.
QVariantMap PageConfigWidget::storedPage(const QString &route) const
{
    for (const QVariant &entry : m_pages)
        if (pageModelMember(entry, QStringLiteral("route")).toString() == route)
            return entry.toMap();
    return {};
}

// With "/a" open, "/b" counts as taken if a page "/b" is stored. "/a" itself and an empty text do
// not.
bool PageConfigWidget::routeTakenByOther(const QString &route) const
{
    return !route.isEmpty() && route != m_currentRoute && !storedPage(route).isEmpty();
}

// Remembers the refused text together with the page it was typed for, so that showPage() can put
// it back after a reload, but not on another page. An empty text clears both and hides the
// message. The URL field itself is not touched here.
void PageConfigWidget::setUrlRefusal(const QString &typed)
{
    m_refusedUrl = typed;
    m_refusedFor = typed.isEmpty() ? QString() : m_currentRoute;
    m_urlRefusal->setText(typed.isEmpty() ? QString()
                                          : alreadyExistsMessage(QStringLiteral("page with route"),
                                                                 kestornet::shownTypedValue(typed.trimmed())));
    m_urlRefusal->setVisible(!typed.isEmpty());
}

// Fills the page form from the stored page. The caller has to set m_loading around it. At the end
// it records the form in m_shownPage, the state emitPageChanged() compares with to tell an edit
// from a control left as it was.
void PageConfigWidget::showPage()
{
    const PageEntry page = pageFromJson(storedPage(m_currentRoute));
    // A reload of the page shown while one of its fields is being typed leaves the typing there;
    // leaving the field reports it over the reloaded page.
    const bool samePage = m_shownPage.route == page.route;
    const auto typing = [samePage](const QLineEdit *line) { return samePage && line->hasFocus() && line->isModified(); };
    const bool typingUrl = typing(m_url);
    if (!typingUrl)
        m_url->setText(page.route);
    // A URL refused for this page stays in the field while another page still holds it.
    if (!m_refusedUrl.isEmpty() && m_refusedFor == m_currentRoute && routeTakenByOther(m_refusedUrl.trimmed())) {
        if (!typingUrl)
            m_url->setText(m_refusedUrl);
        setUrlRefusal(m_refusedUrl);
    } else {
        setUrlRefusal(QString());
    }
    refreshPrimaryViewList(page.primaryView);
    if (!typing(m_title))
        m_title->setText(page.pageTitle);
    // A value the control does not offer shows no segment and is written back as it was.
    m_pageCorner->setCurrentIndex(int(pageCornerPriorities().indexOf(page.cornerPriority)));
    const PageDockSlot *sideSlots[4] = {&page.dockTop, &page.dockBottom, &page.dockLeft, &page.dockRight};
    for (int i = 0; i < 4; ++i)
        fillDockSlot(m_pageSides[i], dockSlotToJson(*sideSlots[i]));
    if (page.security) {
        // An unknown capability gets an entry of its own, with the stored text as data, so that
        // formPage() writes it back unchanged. The entry stays in the list: the next time it is
        // found, and the warning is not logged again.
        int index = m_capability->findData(page.security->capability);
        if (index < 0) {
            qWarning().noquote() << QStringLiteral("[PageConfigWidget] Unrecognized capability %1 in security for page "
                                                   "%2 — check for a typo. The page stays gated as authored until "
                                                   "fixed.")
                                        .arg(quotedLogText(page.security->capability, 100),
                                             quotedLogText(page.route, 200));
            m_capability->addItem(QStringLiteral("%1 (unrecognized)").arg(shownName(page.security->capability)),
                                  page.security->capability);
            index = m_capability->count() - 1;
        }
        m_capability->setCurrentIndex(index);
        // An effect that is not in the list gives -1, and the first entry, "login", is shown. A
        // timeout of 0 or less shows the default of 15 minutes.
        m_effect->setCurrentIndex(qMax(0, m_effect->findData(page.security->effect)));
        m_timeout->setValue(page.security->timeoutMinutes > 0 ? page.security->timeoutMinutes : 15);
    } else {
        // Effect and timeout are put back as well, or they would still show the values of the page
        // opened before.
        m_capability->setCurrentIndex(0);
        m_effect->setCurrentIndex(0);
        m_timeout->setValue(15);
    }
    // Read back from the controls rather than copied from the stored page. A stored timeout of 600
    // shows as 480, and with 480 on both sides of the comparison merely leaving a field does not
    // report a change.
    m_shownPage = formPage();
    // Typing kept is not the page's yet.
    m_shownPage.route = page.route;
    m_shownPage.pageTitle = page.pageTitle;
}

// Sets m_loading itself, because setSharedSettings() calls it as well as the list. A corner
// priority that is not offered gives index -1 and shows no segment; emitSharedSettingsChanged()
// then leaves the stored one alone.
void PageConfigWidget::showSharedSettings()
{
    m_loading = true;
    const int corner = int(sharedCornerPriorities().indexOf(m_shared.cornerPriority));
    m_sharedCorner->setCurrentIndex(corner);
    const PageDockSlot *sideSlots[4] = {&m_shared.dockTop, &m_shared.dockBottom, &m_shared.dockLeft, &m_shared.dockRight};
    for (int i = 0; i < 4; ++i)
        fillDockSlot(m_sharedSides[i], dockSlotToJson(*sideSlots[i]));
    m_updateMode->setCurrentIndex(qMax(0, m_updateMode->findData(m_shared.updateMode)));
    m_scriptRun->setChecked(m_shared.allowAnonymousScriptRun);
    m_alarmAck->setChecked(m_shared.allowAnonymousAlarmAck);
    m_scanButton->setChecked(m_shared.showScanButton);
    m_loading = false;
    m_stack->setCurrentIndex(SharedPage);
}

// Builds the page as the controls have it now, without changing anything. showPage() uses it to
// record the starting state and emitPageChanged() to find out what the user did.
PageEntry PageConfigWidget::formPage() const
{
    // The stored page underneath: what this form does not show is written back as it was.
    PageEntry page = pageFromJson(storedPage(m_currentRoute));
    // A URL another page holds is refused: the page keeps its own.
    const QString typed = m_url->text().trimmed();
    // With "/a" open and "/b" typed while another page holds "/b", the route stays "/a". Other
    // edits on the form still go through, and emitPageChanged() shows the refusal.
    page.route = routeTakenByOther(typed) ? m_currentRoute : typed;
    page.pageTitle = m_title->text();
    // Index 0 is "(none)". An entry marked as missing carries the plain name as data, so the mark
    // is not written into the page.
    page.primaryView = m_primaryView->currentIndex() > 0 ? m_primaryView->currentData().toString() : QString();
    if (m_pageCorner->currentIndex() >= 0)
        page.cornerPriority = pageCornerPriorities().at(m_pageCorner->currentIndex());
    PageDockSlot *sideSlots[4] = {&page.dockTop, &page.dockBottom, &page.dockLeft, &page.dockRight};
    for (int i = 0; i < 4; ++i)
        *sideSlots[i] = PageDockSlot::fromVariantMap(m_pageSides[i]->property("assignedSlot").toMap());
    const QString capability = m_capability->currentData().toString();
    // Without a capability the whole rule goes, along with its effect and timeout, even though
    // both controls still show a value.
    if (capability.isEmpty())
        page.security.reset();
    else
        page.security = PageSecurityRule{capability, m_effect->currentData().toString(), m_timeout->value()};
    return page;
}

// Reports the form's page together with the route it had before, by which the receiver can find
// the entry to replace. It does nothing while no page is open.
void PageConfigWidget::emitPageChanged()
{
    if (m_currentRoute.isEmpty())
        return;
    // Two pages on one route: the browser shows one of them, and the editor finds only the first.
    setUrlRefusal(routeTakenByOther(m_url->text().trimmed()) ? m_url->text() : QString());
    const PageEntry page = formPage();
    // A field left as it was, a segment clicked again: the page would be stored and saved for nothing.
    if (page == m_shownPage)
        return;
    // This and m_currentRoute are brought up to date before the signal, because the receiver may
    // call setPages() from inside it, and the page must then be found under its new route.
    // Renaming "/a" to "/b" sets m_currentRoute to "/b" and reports the page with "/a" as the
    // previous route.
    m_shownPage = page;
    const QString previous = m_currentRoute;
    if (!page.route.isEmpty() && page.route != m_currentRoute)
        m_currentRoute = page.route;
    emit pageChanged(pageToJson(page), previous);
    // A page without a URL is not stored: the field shows the URL the page keeps.
    if (page.route.isEmpty() && !m_currentRoute.isEmpty()) {
        // setText() does not emit editingFinished, so putting the URL back starts no second
        // report.
        m_url->setText(m_currentRoute);
        m_shownPage.route = m_currentRoute;
    }
}

void PageConfigWidget::emitSharedSettingsChanged()
{
    // Starts from the stored settings, so anything without a control in this form is passed on
    // unchanged.
    SharedPageSettings settings = m_shared;
    if (m_sharedCorner->currentIndex() >= 0)
        settings.cornerPriority = sharedCornerPriorities().at(m_sharedCorner->currentIndex());
    PageDockSlot *sideSlots[4] = {&settings.dockTop, &settings.dockBottom, &settings.dockLeft, &settings.dockRight};
    for (int i = 0; i < 4; ++i)
        *sideSlots[i] = PageDockSlot::fromVariantMap(m_sharedSides[i]->property("assignedSlot").toMap());
    settings.updateMode = m_updateMode->currentData().toString();
    settings.allowAnonymousScriptRun = m_scriptRun->isChecked();
    settings.allowAnonymousAlarmAck = m_alarmAck->isChecked();
    settings.showScanButton = m_scanButton->isChecked();
    if (settings == m_shared)
        return;
    const QVariantMap written = sharedSettingsToJson(settings);
    // Replaced before the signal goes out: should the receiver hand the settings back at once, the
    // form is filled from the new ones.
    m_shared = settings;
    // The next edit starts from what this one wrote: a switch turned off and on again is stored on.
    m_shared.storedSwitches = sharedSettingsFromJson(written).storedSwitches;
    emit sharedSettingsChanged(written);
}

void PageConfigWidget::confirmDeletePage()
{
    if (m_currentRoute.isEmpty())
        return;
    // Asked without waiting: the pages may be reloaded meanwhile, and one gone by then is not asked for again.
    const QString route = m_currentRoute;
    // Yes does no more than send the request. The row stays until the owner calls setPages()
    // without the page.
    ui::askYes(m_deleteQuestion, this, QStringLiteral("Delete page"),
               QStringLiteral("Delete page \"%1\"?\nIt is deleted on the gateway at once; Edit ▸ Undo "
                              "brings it back.")
                   .arg(shownName(route)),
               QStringLiteral("deletePageQuestion"), [this, route] {
                   if (!storedPage(route).isEmpty())
                       emit deletePageRequested(route);
               });
}

// Goes by the stored page, not by the form, and opens nothing for the shared row or for a page
// without a primary view.
void PageConfigWidget::openPrimaryViewOf(QListWidgetItem *item)
{
    if (!item || item == m_sharedItem)
        return;
    const QString primary = storedPage(item->data(Qt::UserRole).toString()).value(QStringLiteral("primaryView")).toString();
    if (!primary.isEmpty())
        emit openViewRequested(primary);
}

// Replaces the rows below the two fixed ones and finds the open page again by its route. If no row
// has that route, "Shared settings" becomes the current row, and onCurrentItemChanged() then
// clears m_currentRoute.
void PageConfigWidget::rebuildPageList()
{
    const QString remembered = m_currentRoute;
    QListWidgetItem *current = m_sharedItem;
    {
        // Quiet throughout: passing through no page would hide the form, and a field being typed
        // that loses its focus would report the form's older state over the pages just given.
        const QSignalBlocker quiet(m_pageList);
        while (m_pageList->count() > kFirstPageRow)
            delete m_pageList->takeItem(kFirstPageRow);
        for (const QVariant &entry : std::as_const(m_pages)) {
            const QVariantMap page = entry.toMap();
            const QString route = page.value(QStringLiteral("route")).toString();
            const QString primary = page.value(QStringLiteral("primaryView")).toString();
            auto *item = new QListWidgetItem(primary.isEmpty() ? shownName(route)
                                                               : QStringLiteral("%1  →  %2").arg(shownName(route), shownName(primary)),
                                             m_pageList);
            // Either name shown cut has the row's tool tip say both at more length.
            if (primary.isEmpty())
                item->setToolTip(cutNameToolTip(route));
            else if (route.size() > kShownNameChars || primary.size() > kShownNameChars)
                item->setToolTip(ui::plainToolTip(QStringLiteral("%1  →  %2").arg(cutWithEllipsis(route, kToolTipNameChars / 2),
                                                                                 cutWithEllipsis(primary, kToolTipNameChars / 2))));
            item->setSizeHint(QSize(0, kItemHeight));
            item->setData(Qt::UserRole, route);
            // The first row with the route is taken, matching storedPage(), which also finds the
            // first entry.
            if (current == m_sharedItem && !remembered.isEmpty() && route == remembered)
                current = item;
        }
        m_pageList->setCurrentItem(current);
    }
    // Reselecting reloads the form of the page being edited from the new pages.
    onCurrentItemChanged(current);
}

// The new pages are stored before the list is rebuilt, because rebuilding loads the open page's
// form from them. If no page was open, or the open one is gone, the shared settings are shown.
void PageConfigWidget::setPages(const QVariantList &pages)
{
    m_pages = pages;
    rebuildPageList();
    if (!m_currentRoute.isEmpty() && storedPage(m_currentRoute).isEmpty()) {
        m_currentRoute.clear();
        m_stack->setCurrentIndex(HintPage);
        m_pageList->setCurrentItem(m_sharedItem);
    }
}

// Keeps the chosen primary view by name, even when it is no longer among the views. m_loading is
// put back to its earlier value, not simply cleared, so a call during a fill does not end the
// muting too soon.
void PageConfigWidget::setViews(const QVariantList &views)
{
    m_views = views;
    const bool wasLoading = m_loading;
    m_loading = true;
    refreshPrimaryViewList(m_primaryView->currentIndex() > 0 ? m_primaryView->currentData().toString() : QString());
    m_loading = wasLoading;
    rebuildRecentViews();
}

// With a page open the settings are just stored; its form stays, and the shared form is filled
// when its row is next selected.
void PageConfigWidget::setSharedSettings(const SharedPageSettings &settings)
{
    m_shared = settings;
    if (m_currentRoute.isEmpty())
        showSharedSettings();
}

// With an empty folder no path can be built, and the cards show the placeholder.
void PageConfigWidget::setThumbnailsDir(const QString &folder)
{
    m_thumbnailsDir = folder;
    rebuildRecentViews();
}

// "keep" is the whole name of the view to leave selected; an empty one selects "(none)". The
// signals are blocked because clearing and refilling the box moves its index several times, which
// would look like edits.
void PageConfigWidget::refreshPrimaryViewList(const QString &keep)
{
    const QSignalBlocker quiet(m_primaryView);
    m_primaryView->clear();
    m_primaryView->addItem(QStringLiteral("(none)"), QString());
    for (const QString &name : orderedViewNames())
        m_primaryView->addItem(shownName(name), name);
    int index = keep.isEmpty() ? 0 : m_primaryView->findData(keep);
    // A primary view that is no longer among the views stays the page's until the user picks another.
    if (index < 0) {
        // For a removed view "Pump" the box shows "Pump (missing)" and carries "Pump" as data, so
        // formPage() writes the same name back.
        m_primaryView->addItem(QStringLiteral("%1 (missing)").arg(shownName(keep)), keep);
        index = m_primaryView->count() - 1;
    }
    m_primaryView->setCurrentIndex(index);
}

// Builds the cards anew: at most twelve named views, the last modified first. Pictures already
// read are shown at once, and a worker then reads the files again and updates the labels.
void PageConfigWidget::rebuildRecentViews()
{
    // Takes everything but the last item, the stretch that keeps the cards to the left.
    while (m_recentStrip->count() > 1) {
        QLayoutItem *item = m_recentStrip->takeAt(0);
        // Hidden at once: a card on its way out is no Tab stop.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QVariantList sorted = m_views;
    std::sort(sorted.begin(), sorted.end(), newerModifiedFirst);
    int cards = 0;
    QStringList paths;
    QList<QPointer<QLabel>> labels;
    for (const QVariant &entry : std::as_const(sorted)) {
        const QString name = pageModelMember(entry, QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        QFrame *card = ui::card();
        card->setObjectName(QStringLiteral("recentViewCard"));
        card->setFixedSize(200, 140);
        card->setCursor(Qt::PointingHandCursor);
        // This property is what eventFilter() knows a card by, and it holds the whole name to
        // open, not the shortened one.
        card->setProperty("viewName", name);
        // Reached with Tab and opened with Enter or Space as well as with a click.
        card->setFocusPolicy(Qt::StrongFocus);
        card->setAccessibleName(name);
        card->setAccessibleDescription(QStringLiteral("Opens the view"));
        card->installEventFilter(this);
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *thumbnail = new QLabel(card);
        thumbnail->setObjectName(QStringLiteral("recentViewThumbnail"));
        thumbnail->setFixedHeight(kThumbnailHeight);
        thumbnail->setAlignment(Qt::AlignCenter);
        const QString file = fileNameForThumbnail(name);
        const QString path = file.isEmpty() || m_thumbnailsDir.isEmpty() ? QString() : m_thumbnailsDir + QLatin1Char('/') + file;
        if (path.isEmpty()) {
            showThumbnail(thumbnail, Thumbnail{});
        } else {
            // A picture from the last round fills the card until the new one arrives, so a rebuild
            // does not leave the cards blank in between.
            const auto known = m_thumbnails.constFind(path);
            if (known != m_thumbnails.cend())
                showThumbnail(thumbnail, *known);
            // "paths" and "labels" grow together: the same index means the same card when the
            // results come back. The labels are held by guarded pointers, because another rebuild
            // may delete them first.
            paths << path;
            labels << thumbnail;
        }
        layout->addWidget(thumbnail);
        auto *label = new QLabel(card);
        label->setObjectName(QStringLiteral("recentViewName"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(uiFont(11, QFont::Medium));
        label->setContentsMargins(4, 4, 4, 4);
        // The card is fixed in width: a long name ends in "…" and shows in the tool tip.
        const QString shown = label->fontMetrics().elidedText(shownName(name), Qt::ElideRight, card->width() - 8);
        label->setText(shown);
        if (shown != name)
            label->setToolTip(ui::plainToolTip(cutWithEllipsis(name, kToolTipNameChars)));
        layout->addWidget(label);
        m_recentStrip->insertWidget(m_recentStrip->count() - 1, card);
        if (++cards == kMaxRecentCards)
            break;
    }
    // The strip is rebuilt on every edit of the project: its pictures are read and scaled on a
    // worker, one round after the other; a round overtaken by a newer one is skipped.
    const LatestRound::Round round = m_thumbnailRound.start();
    if (!paths.isEmpty()) {
        runOffThread<QList<Thumbnail>>(
            this, "reading the views' thumbnails",
            [paths, round] {
                QList<Thumbnail> read;
                for (const QString &path : paths) {
                    // Stopping early gives a shorter list than was asked for, which the size check
                    // on the receiving side turns away.
                    if (round.overtaken())
                        break;
                    read << readThumbnail(path);
                }
                return read;
            },
            [this, paths, labels, round](const QList<Thumbnail> &read) {
                if (!m_thumbnailRound.isLatest(round) || read.size() != paths.size())
                    return;
                // Emptied first, so that pictures of views no longer on a card are not kept. With
                // twelve cards at most, it holds at most twelve pictures.
                m_thumbnails.clear();
                for (qsizetype i = 0; i < read.size(); ++i) {
                    m_thumbnails.insert(paths.at(i), read.at(i));
                    if (labels.at(i))
                        showThumbnail(labels.at(i), read.at(i));
                }
            },
            [](const QString &) {}, serialQueue<ThumbnailQueue>());
    }
    if (cards == 0) {
        QWidget *empty = ui::emptyState(QStringLiteral("No views yet"),
                                        QStringLiteral("Create one with File ▸ New view…, then it will appear here, most "
                                                       "recently edited first."));
        empty->setObjectName(QStringLiteral("recentViewsEmpty"));
        empty->setMinimumHeight(140);
        m_recentStrip->insertWidget(m_recentStrip->count() - 1, empty, 1);
    }
    orderTabStops();
}

// Puts the state of a picture on its label: the placeholder with a hint when there is none yet,
// nothing when it cannot be read, or the picture itself. It makes pixmaps, so it belongs on the
// GUI thread.
void PageConfigWidget::showThumbnail(QLabel *label, const Thumbnail &thumbnail)
{
    // The placeholder follows the theme only while it is shown.
    label->setProperty("showsPlaceholder", thumbnail.state == Thumbnail::Missing);
    switch (thumbnail.state) {
    case Thumbnail::Missing:
        label->setToolTip(QStringLiteral("No preview yet — open this view once and it will be captured on the next save."));
        setViewPlaceholderIcon(label);
        // The same label can come here twice, first with the remembered state and then with the
        // new one. This mark keeps it from being connected twice. The label is also the
        // connection's context, so the connection ends with it.
        if (!label->property("followsTheme").toBool()) {
            label->setProperty("followsTheme", true);
            connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, label, [label] {
                if (label->property("showsPlaceholder").toBool())
                    setViewPlaceholderIcon(label);
            });
        }
        break;
    case Thumbnail::Unreadable:
        label->setToolTip(QString());
        label->clear();
        break;
    case Thumbnail::Picture:
        label->setToolTip(QString());
        label->setPixmap(clipTopCorners(QPixmap::fromImage(thumbnail.image)));
        break;
    }
}

// Watches the delete button and the cards. For the button it changes the icon under the pointer
// and lets the event go on. A card is recognised by its "viewName" property, and its click or key
// press is used up once the view is opened.
bool PageConfigWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_deleteButton && m_deleteButton->isEnabled()) {
        if (event->type() == QEvent::Enter)
            m_deleteButton->setIcon(mutedGlyph(QStringLiteral("delete"), ColorToken::text));
        else if (event->type() == QEvent::Leave)
            m_deleteButton->setIcon(mutedGlyph(QStringLiteral("delete"), ColorToken::muted));
    }
    const QString view = watched->property("viewName").toString();
    auto *card = qobject_cast<QWidget *>(watched);
    if (view.isEmpty() || !card)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        // A click with the main button: a press dragged off the card and let go elsewhere is no click.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && card->rect().contains(mouse->position().toPoint())) {
            emit openViewRequested(view);
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries the keypad modifier, so that one is accepted.
        // Combinations such as Ctrl+Enter are passed on.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
                emit openViewRequested(view);
                return true;
            }
        }
        break;
    }
    case QEvent::FocusIn:
        // Tabbed to a card scrolled out of the strip: bring it into view.
        for (QWidget *up = card->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                // Just the nearest scroll area, the strip itself, is moved. The event then goes on
                // to the card, so it still gets its focus frame.
                area->ensureWidgetVisible(card);
                break;
            }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel::tessan
