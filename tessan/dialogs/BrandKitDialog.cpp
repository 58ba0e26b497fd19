/*
 * Lets the user edit a brand kit and see the result in a small header bar. The constructor
 * normalizes the incoming kit, fills the widgets and keeps a snapshot of what they then say; later
 * edits go through setColor, chooseLogoFile, clearLogo or the combo boxes, and refreshPreview
 * redraws the bar where it depends on them. Nothing is stored here: a caller reads brandKit(),
 * fields() and logoPath(). OK passes through an optional save check, while Cancel compares the
 * present fields with the snapshot. A picked logo is decoded on a worker, and a counter drops
 * results that come too late.
 */
#include "dialogs/BrandKitDialog.h"

#include "dialogs/BrandKitRules.h"
#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/shell/BoundedImages.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/DiscardQuestion.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

constexpr qint64 kPreviewByteLimit = 8 * 1024 * 1024;

// A logo is small; a huge file is named but not decoded. A pipe is left for the copy, which needs its bytes.
QImage readLogoPreview(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kPreviewByteLimit)
        return {};
    QImageReader reader(path);
    const QImage image = shell::readBoundedImage(reader);
    // Scaled here, as a QImage, so that the worker does this work too; 24 pixels fit in the 28
    // pixel high preview label.
    return image.isNull() ? QImage() : image.scaledToHeight(24, Qt::SmoothTransformation);
}

struct Choice {
    const char *label;
    const char *value;
};

QComboBox *choiceCombo(QWidget *parent, const char *objectName, std::initializer_list<Choice> choices)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(objectName));
    for (const Choice &choice : choices)
        combo->addItem(QCoreApplication::translate("BrandKitDialog", choice.label), QString::fromLatin1(choice.value));
    return combo;
}

// A value not in the list falls back to the first entry, so the order of the choices matters.
// Density does not get that far: normalizeBrandKit has already turned an unknown one into
// "standard", which selects the second entry and not Touch.
void selectValue(QComboBox *combo, const QString &value)
{
    const int index = combo->findData(value);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

BrandKitDialog::BrandKitDialog(const QVariantMap &kit, const QString &designLanguage, QWidget *parent)
    : QDialog(parent)
{
    // From here on m_color is either empty or "#RRGGBB" in upper case, which the comparison in
    // setColor and the parsing in refreshPreview count on.
    const QVariantMap normalized = normalizeBrandKit(kit);
    m_color = normalized.value(QStringLiteral("color")).toString();
    // Only a name: the kit brings no picture, so m_logoPath stays empty and the preview shows no
    // logo until a file is picked.
    m_logo = normalized.value(QStringLiteral("logo")).toString();
    setWindowTitle(tr("Brand kit"));
    setMinimumWidth(520);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);
    auto *intro = new QLabel(tr("Logo, brand color, header style and density for this project's Hallix screens. The brand "
                                "color drives selection, navigation and the header bar. It never colors process values or "
                                "alarms."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_inheritedHint = ui::hint(QString(), this);
    m_inheritedHint->setObjectName(QStringLiteral("brandKitInheritedHint"));
    m_inheritedHint->setTextFormat(Qt::PlainText);
    m_inheritedHint->hide();
    layout->addWidget(m_inheritedHint);

    auto *form = new QFormLayout;
    auto *logoRow = new QHBoxLayout;
    m_logoName = new QLabel(this);
    m_logoName->setObjectName(QStringLiteral("brandKitLogoName"));
    m_logoName->setTextFormat(Qt::PlainText);
    auto *choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("brandKitChooseLogo"));
    auto *clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("brandKitClearLogo"));
    logoRow->addWidget(m_logoName, 1);
    logoRow->addWidget(choose);
    logoRow->addWidget(clear);
    form->addRow(tr("Logo (SVG or PNG)"), logoRow);

    auto *colorRow = new QHBoxLayout;
    for (const char *hex : {"#0F6E6E", "#1F5FFF", "#530FCB", "#1E88E5", "#3A3F4B"}) {
        auto *swatch = new QPushButton(this);
        swatch->setFixedSize(26, 26);
        swatch->setToolTip(QString::fromLatin1(hex));
        swatch->setAccessibleName(QString::fromLatin1(hex));
        swatch->setProperty("hex", QString::fromLatin1(hex));
        swatch->setObjectName(QStringLiteral("brandKitSwatch") + QString::fromLatin1(hex + 1));
        connect(swatch, &QPushButton::clicked, this, [this, hex] { setColor(QString::fromLatin1(hex)); });
        colorRow->addWidget(swatch);
        m_swatches << swatch;
    }
    colorRow->addSpacing(8);
    m_colorEdit = new QLineEdit(this);
    m_colorEdit->setObjectName(QStringLiteral("brandKitColor"));
    m_colorEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    m_colorEdit->setMaximumWidth(96);
    colorRow->addWidget(m_colorEdit);
    auto *custom = new QPushButton(tr("Custom…"), this);
    custom->setObjectName(QStringLiteral("brandKitCustomColor"));
    colorRow->addWidget(custom);
    colorRow->addStretch(1);
    form->addRow(tr("Brand color"), colorRow);

    m_header = choiceCombo(this, "brandKitHeader", {{"Light", "light"}, {"Brand", "brand"}, {"Minimal", "minimal"}});
    m_density = choiceCombo(this, "brandKitDensity", {{"Touch", "touch"}, {"Standard", "standard"}, {"Dense", "dense"}});
    m_chrome = choiceCombo(this, "brandKitChrome", {{"Viewer's choice", ""}, {"Daylight", "daylight"}, {"Night", "night"}});
    m_chrome->setToolTip(tr("Hallix login, gates and the Ondira panel. Operator screens keep the HMI palette."));
    m_look = choiceCombo(this, "brandKitLook", {{"Classic", "legacy"}, {"Daylight", "daylight"}});
    m_look->setToolTip(tr("Daylight: Geist type, rounded corners, blue primary buttons. Colors of values, equipment and "
                          "alarms do not change. Classic keeps the existing look."));
    m_keyboard = choiceCombo(this, "brandKitKeyboard",
                             {{"Default (Auto on Daylight, Off on Classic)", ""},
                              {"Auto (touch panels and Oculan only)", "auto"},
                              {"On", "on"},
                              {"Off", "off"}});
    m_keyboard->setToolTip(tr("Opens a keypad or keyboard from any text or numeric input. Each input can override this."));
    form->addRow(tr("Header"), m_header);
    form->addRow(tr("Density"), m_density);
    form->addRow(tr("Hallix chrome"), m_chrome);
    form->addRow(tr("Component look"), m_look);
    form->addRow(tr("On-screen keyboard"), m_keyboard);
    layout->addLayout(form);

    layout->addWidget(ui::sectionHeader(tr("Preview"), this));
    m_previewBar = new QFrame(this);
    m_previewBar->setObjectName(QStringLiteral("brandKitPreview"));
    m_previewBar->setFixedHeight(44);
    auto *previewRow = new QHBoxLayout(m_previewBar);
    previewRow->setContentsMargins(12, 0, 12, 0);
    m_previewLogo = new QLabel(m_previewBar);
    m_previewLogo->setObjectName(QStringLiteral("brandKitPreviewLogo"));
    m_previewLogo->setFixedHeight(28);
    m_previewLogo->hide();
    m_previewName = new QLabel(tr("Project name"), m_previewBar);
    m_chip = new QFrame(m_previewBar);
    m_chip->setFixedSize(64, 22);
    previewRow->addWidget(m_previewLogo);
    previewRow->addWidget(m_previewName);
    previewRow->addStretch(1);
    previewRow->addWidget(m_chip);
    layout->addWidget(m_previewBar);
    auto *note = new QLabel(tr("Alarm and process colors follow the HMI standard and are not affected."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);

    // Selected before the connections below are made, so filling the boxes neither marks the kit
    // as changed nor draws a preview.
    selectValue(m_header, normalized.value(QStringLiteral("headerStyle")).toString());
    selectValue(m_density, normalized.value(QStringLiteral("density")).toString());
    selectValue(m_chrome, normalized.value(QStringLiteral("chromeTheme")).toString());
    selectValue(m_look, normalizeDesignLanguage(designLanguage));

    connect(choose, &QPushButton::clicked, this, &BrandKitDialog::chooseLogo);
    connect(clear, &QPushButton::clicked, this, &BrandKitDialog::clearLogo);
    // What does not normalize empties both the field and the colour: "#1e88e5" becomes "#1E88E5",
    // "blue" becomes no colour, and the preview then uses the accent.
    connect(m_colorEdit, &QLineEdit::editingFinished, this, [this] { setColor(normalizeBrandColor(m_colorEdit->text())); });
    connect(custom, &QPushButton::clicked, this, &BrandKitDialog::pickCustomColor);
    connect(m_header, &QComboBox::currentIndexChanged, this, &BrandKitDialog::refreshPreview);
    // Look and keyboard are not part of the kit and leave m_changed alone; a change of them shows
    // when fields() is compared with openedFields().
    for (QComboBox *combo : {m_header, m_density, m_chrome})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { m_changed = true; });
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setColor(m_color);
    m_changed = false;
    // Taken from the filled widgets and not from the arguments, so reject() compares like with
    // like and a value corrected on the way in does not count as an edit.
    m_opened = fields();
}

void BrandKitDialog::setInheritedFrom(const QString &parentProject)
{
    m_inheritedFrom = parentProject;
    // The gateway's name, on one short line: the hint wraps, and a long one would be laid out whole.
    m_inheritedHint->setText(tr("Inherited from %1. Saving here gives this project its own brand kit.")
                                 .arg(kestornet::shownTypedValue(parentProject)));
    m_inheritedHint->setVisible(!parentProject.isEmpty());
    m_changed = false;
}

// Takes a new snapshot after selecting, or the stored keyboard value would itself look like an
// edit on Cancel. Edits made earlier would be taken into that snapshot too, so call it while the
// dialog is being set up.
void BrandKitDialog::setOnScreenKeyboard(const QString &value)
{
    selectValue(m_keyboard, value.trimmed().toLower());
    m_opened = fields();
}

QVariantMap BrandKitDialog::fields() const
{
    return brandKitFields(brandKit(), designLanguage(), onScreenKeyboard());
}

void BrandKitDialog::accept()
{
    if (!m_saveCheck) {
        QDialog::accept();
        return;
    }
    // The check may ask first; a dialog closed unasked meanwhile stays closed.
    const QPointer<BrandKitDialog> self(this);
    // QDialog::accept is named outright in the callback: a plain accept() would come back to this
    // override and run the check again. The callback may run after the dialog is deleted, hence
    // the guarded pointer.
    m_saveCheck([self] {
        if (self && self->isVisible())
            self->QDialog::accept();
    });
}

// Cancel, Escape and the window's close button all end up here. The decision rests on fields() and
// not on m_changed, so density set from Standard to Dense and back closes without a question,
// though changed() stays true.
void BrandKitDialog::reject()
{
    // A logo picked anew is an edit even under the name the kit already gives it.
    // So is a colour still being typed.
    const bool edited = fields() != m_opened || !m_logoPath.isEmpty()
                        || (m_colorEdit->isModified() && normalizeBrandColor(m_colorEdit->text()) != m_color);
    if (edited) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            if (isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

// A colour, logo or chrome theme that is not set gets no key at all, whereas header style and
// density are always written. For a newly picked logo the kit holds just the asset name; the file
// itself comes from logoPath().
QVariantMap BrandKitDialog::brandKit() const
{
    QVariantMap kit;
    if (!m_color.isEmpty())
        kit.insert(QStringLiteral("color"), m_color);
    if (!m_logo.isEmpty())
        kit.insert(QStringLiteral("logo"), m_logo);
    kit.insert(QStringLiteral("headerStyle"), m_header->currentData().toString());
    kit.insert(QStringLiteral("density"), m_density->currentData().toString());
    const QString chrome = m_chrome->currentData().toString();
    if (!chrome.isEmpty())
        kit.insert(QStringLiteral("chromeTheme"), chrome);
    return normalizeBrandKit(kit);
}

QString BrandKitDialog::designLanguage() const
{
    return m_look->currentData().toString();
}

QString BrandKitDialog::onScreenKeyboard() const
{
    return m_keyboard->currentData().toString();
}

// Callers pass an empty string or "#RRGGBB" in upper case. The comparison minds case, so "#1e88e5"
// over "#1E88E5" would count as a change.
void BrandKitDialog::setColor(const QString &color)
{
    if (color != m_color)
        m_changed = true;
    m_color = color;
    // setText also clears the field's modified flag, which reject() reads to notice a colour still
    // being typed. It does not emit editingFinished, so this does not loop.
    m_colorEdit->setText(color);
    for (QPushButton *swatch : std::as_const(m_swatches)) {
        const QString hex = swatch->property("hex").toString();
        const bool ringed = !color.isEmpty() && color.compare(hex, Qt::CaseInsensitive) == 0;
        swatch->setProperty("selected", ringed);
        // Half of the 26 pixel height gives a radius of 13, a full circle. The border is 2 pixels
        // wide in both states and merely transparent when not ringed, so choosing a swatch shifts
        // nothing.
        swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: %3px; }")
                                  .arg(hex, ringed ? tokenHex(ColorToken::text) : QStringLiteral("transparent"))
                                  .arg(swatch->height() / 2));
    }
    refreshPreview();
}

void BrandKitDialog::chooseLogo()
{
    ui::askForFile(this, ui::FileAsk::OpenFile, tr("Choose logo"), QString(),
                   tr("Images (*.svg *.png *.jpg *.jpeg *.gif *.webp)"), QStringLiteral("brandKitLogoPicker"),
                   [this](const QString &path) { chooseLogoFile(path); });
}

// The suffix decides, whatever the file prompt let through; another kind of file leaves the
// earlier logo in place. "plant.PNG" gives the asset name "brand-logo.png".
void BrandKitDialog::chooseLogoFile(const QString &path)
{
    const QString name = brandLogoAssetName(path);
    if (name.isEmpty())
        return;
    m_logoPath = path;
    m_logo = name;
    m_changed = true;
    // Reads m_logoPath, so it comes after the assignments. The refresh below shows the file name
    // at once; the picture follows with a second refresh.
    loadLogoPreview();
    refreshPreview();
}

void BrandKitDialog::clearLogo()
{
    m_logoPath.clear();
    m_logo.clear();
    m_changed = true;
    loadLogoPreview();
    refreshPreview();
}

void BrandKitDialog::loadLogoPreview()
{
    m_logoPreview = QPixmap();
    // Counted up before the empty check so that clearing also outdates a read under way. Pick a
    // file (read 1), then clear (2): when the first result arrives, 1 is not 2 and it is dropped.
    const int read = ++m_logoReads;
    if (m_logoPath.isEmpty())
        return;
    // The picked file may sit on a slow share: decoded on a worker, shown when it is ready.
    const QString path = m_logoPath;
    // The worker gets a copy of the path and touches no member. It hands back a QImage, turned
    // into a QPixmap only in the result callback, because pixmaps belong to the GUI thread. A
    // failed read yields a null image, which leaves the logo chosen but without a picture.
    runOffThread<QImage>(this, "reading the logo preview", [path] { return readLogoPreview(path); }, [this, read](const QImage &image) {
        // A later pick or a cleared logo has taken over.
        if (read != m_logoReads)
            return;
        m_logoPreview = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        refreshPreview();
    }, [](const QString &) { return QImage(); });
}

void BrandKitDialog::pickCustomColor()
{
    const QColor initial = m_color.isEmpty() ? tokenColor(ColorToken::accent) : QColor::fromString(m_color);
    auto *picker = new QColorDialog(initial, this);
    picker->setObjectName(QStringLiteral("brandKitColorPicker"));
    picker->setWindowTitle(tr("Brand color"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &QColorDialog::colorSelected, this, [this](const QColor &chosen) {
        // name() gives lower case and HexRgb leaves out alpha; toUpper brings the result to the
        // form setColor expects.
        if (chosen.isValid())
            setColor(chosen.name(QColor::HexRgb).toUpper());
    });
    picker->open();
}

// Draws the whole preview anew from the members and the header box, so it can follow any change.
// Density, chrome, look and keyboard do not show in it.
void BrandKitDialog::refreshPreview()
{
    m_logoName->setText(!m_logoPath.isEmpty() ? QFileInfo(m_logoPath).fileName()
                        : !m_logo.isEmpty()   ? m_logo
                                              : tr("None (Ostrel mark)"));
    const QColor colour = m_color.isEmpty() ? tokenColor(ColorToken::accent) : QColor::fromString(m_color);
    QString background = tokenHex(ColorToken::bg);
    QString text = tokenHex(ColorToken::text);
    QString border = tokenHex(ColorToken::border);
    const QString header = m_header->currentData().toString();
    if (header == QLatin1String("brand")) {
        background = colour.name(QColor::HexRgb).toLower();
        // Lightness is the mean of the largest and the smallest channel. #1F5FFF gives (255 + 31)
        // / 510 = 0.56 and keeps white text; #FFE680 gives (255 + 128) / 510 = 0.75 and takes the
        // Night background as its text colour.
        text = colour.lightnessF() > 0.6 ? QString::fromLatin1(paletteHex(OstrelTheme::Night, ColorToken::bg))
                                         : QStringLiteral("#ffffff");
        border = background;
    } else if (header == QLatin1String("minimal")) {
        background = QStringLiteral("transparent");
        border = QStringLiteral("transparent");
    }
    m_previewBar->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: %3px; }").arg(background, border).arg(8));
    // QLabel derives from QFrame, so the bar's own rule would reach this label as well; its
    // background and border are switched off here.
    m_previewName->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-weight: 600; background: transparent; border: none; }").arg(text));
    m_chip->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; border-radius: %2px; }")
                              .arg(header == QLatin1String("brand") ? text : colour.name(QColor::HexRgb).toLower())
                              .arg(4));
    m_previewLogo->clear();
    m_previewLogo->setPixmap(m_logoPreview);
    m_previewLogo->setVisible(!m_logoPreview.isNull());
}

} // namespace ostrel::tessan
