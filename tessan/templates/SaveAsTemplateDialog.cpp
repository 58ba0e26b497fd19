/*
 * Shows the form that names and describes a project template, with the helpers that derive its id,
 * bound its picture and word a conflict. Typing a name runs refresh(), which previews the id and
 * decides whether Save is enabled. Save only emits saveRequested with the overwrite flag; the
 * answer comes back through showConflict() or showError(), which both end in setBusy(false). A
 * conflict sets m_overwrite, so the next Save asks to replace until the name changes. reject()
 * compares the form with m_shownState before closing.
 */
#include "templates/SaveAsTemplateDialog.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QBuffer>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include <algorithm>
#include <QVBoxLayout>

namespace ostrel::tessan {

// The order here is the order of the toggle buttons, and so the order in which layouts() returns
// its keys, whatever order they were clicked in.
QStringList knownTemplateLayouts()
{
    return {QStringLiteral("desktop"), QStringLiteral("oculan"), QStringLiteral("phone")};
}

QString templateLayoutLabel(const QString &key)
{
    if (key == QLatin1String("oculan"))
        return SaveAsTemplateDialog::tr("Oculan (touch)");
    if (key == QLatin1String("phone"))
        return SaveAsTemplateDialog::tr("Phone");
    return SaveAsTemplateDialog::tr("Desktop");
}

// Keeps ASCII letters and digits, lower-cased, and turns each run of other characters between them
// into one hyphen. "Pump #2 (East)" gives "pump-2-east", and "Café 1" gives "caf-1", since an
// accented letter counts as a gap. Different names can share an id: "Pump 1" and "pump-1" both
// give "pump-1".
QString templateIdFromName(const QString &name)
{
    QString id;
    bool gap = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool usable = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (usable) {
            if (gap && !id.isEmpty())
                id.append(QLatin1Char('-'));
            id.append(c.toLower());
            gap = false;
        } else {
            gap = true;
        }
        // Checked after each character, so an id may reach 49: at 47 characters a gap adds a
        // hyphen and a letter in one pass.
        if (id.size() >= 48)
            break;
    }
    while (id.endsWith(QLatin1Char('-')))
        id.chop(1);
    if (id.isEmpty())
        return QStringLiteral("template");
    // The gateway keeps each template in a file named by its id, and gives a device name of
    // Windows its suffix so that the file can be made anywhere.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])$"));
    // Only a whole id counts: "Con" becomes "con-template", while "console" stays as it is.
    if (device.match(id).hasMatch())
        id += QStringLiteral("-template");
    return id;
}

// Encodes the image and halves its width until the PNG fits, in at most six tries: a 480 px
// picture is tried at 480, 240, 120, 60, 30 and 15. A null image, or one that never fits, gives
// empty bytes.
QByteArray boundedThumbnailPng(const QImage &image)
{
    QImage current = image;
    // Halving a picture quarters its pixels; a few steps bring any screen grab under the limit.
    for (int step = 0; step < 6 && !current.isNull(); ++step) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        current.save(&buffer, "PNG");
        if (!bytes.isEmpty() && bytes.size() <= kMaxTemplateThumbnailBytes)
            return bytes;
        // Width 1 would halve to 0, and scaling to width 0 gives a null image.
        current = current.scaledToWidth(std::max(1, current.width() / 2), Qt::SmoothTransformation);
    }
    return {};
}

SaveAsTemplateDialog::SaveAsTemplateDialog(const QString &initialName, const QString &initialDescription,
                                           const QPixmap &picture, QWidget *parent)
    : QDialog(parent)
    , m_picture(picture)
{
    setModal(true);
    setWindowTitle(tr("Save as template"));
    setObjectName(QStringLiteral("saveAsTemplateDialog"));
    setMinimumWidth(460);
    QVBoxLayout *layout = ui::dialogLayout(this);
    // The form scrolls on a short screen; the error line and the buttons stay in view below it.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(layout->spacing());
    QScrollArea *scroll = ui::scrollingBody(body, this);
    layout->addWidget(scroll, 1);
    body->addWidget(ui::hint(tr("Saves this project's screens, page layout and style classes as a starting point on "
                                  "this gateway, listed under Your company beside the Ostrel templates. Tags, users "
                                  "and the brand logo are not included."),
                               this));
    body->addWidget(ui::sectionHeader(tr("Name"), this));
    m_name = new QLineEdit(initialName, this);
    m_name->setObjectName(QStringLiteral("saveAsTemplateName"));
    m_name->setPlaceholderText(tr("e.g. Standard pump skid"));
    body->addWidget(m_name);
    m_id = ui::hint(QString(), this);
    m_id->setObjectName(QStringLiteral("saveAsTemplateId"));
    m_id->setTextFormat(Qt::PlainText);
    body->addWidget(m_id);
    body->addWidget(ui::sectionHeader(tr("Description"), this));
    m_description = new QLineEdit(initialDescription, this);
    m_description->setObjectName(QStringLiteral("saveAsTemplateDescription"));
    m_description->setPlaceholderText(tr("One line for the picker"));
    body->addWidget(m_description);
    body->addWidget(ui::sectionHeader(tr("Designed for"), this));
    auto *layoutsRow = new QHBoxLayout;
    layoutsRow->setSpacing(8);
    for (const QString &key : knownTemplateLayouts()) {
        auto *button = new QPushButton(templateLayoutLabel(key), this);
        button->setObjectName(QStringLiteral("saveAsTemplateLayout_") + key);
        button->setCheckable(true);
        button->setChecked(key == QLatin1String("desktop"));
        button->setProperty("layout", key);
        ui::setVariant(button, "toggle");
        connect(button, &QPushButton::toggled, this, [this, button](bool on) {
            if (on)
                return;
            // This button is already off here, so a checked one means another layout remains.
            // Switching it back on runs this handler again, which then returns at once.
            for (const QPushButton *other : std::as_const(m_layouts))
                if (other->isChecked())
                    return;
            button->setChecked(true); // one layout stays chosen
        });
        m_layouts << button;
        layoutsRow->addWidget(button);
    }
    layoutsRow->addStretch(1);
    body->addLayout(layoutsRow);

    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setObjectName(QStringLiteral("saveAsTemplatePicture"));
    ui::setRole(m_pictureLabel, "preview");
    m_pictureLabel->setFixedSize(320, 200);
    m_pictureLabel->setAlignment(Qt::AlignCenter);
    m_pictureCheck = new QCheckBox(tr("Include a picture of the open screen"), this);
    m_pictureCheck->setObjectName(QStringLiteral("saveAsTemplatePictureCheck"));
    if (!m_picture.isNull()) {
        body->addWidget(ui::sectionHeader(tr("Picture"), this));
        m_pictureLabel->setPixmap(m_picture.scaled(320, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        body->addWidget(m_pictureLabel, 0, Qt::AlignLeft);
        m_pictureCheck->setChecked(true);
        body->addWidget(m_pictureCheck);
    } else {
        m_pictureLabel->hide();
        m_pictureCheck->hide();
        m_pictureCheck->setChecked(false);
    }
    connect(m_pictureCheck, &QCheckBox::toggled, m_pictureLabel, &QWidget::setEnabled);

    m_error = ui::hint(QString(), this);
    m_error->setObjectName(QStringLiteral("saveAsTemplateError"));
    m_error->setTextFormat(Qt::PlainText);
    ui::setState(m_error, "error");
    m_error->hide();
    layout->addWidget(m_error);
    m_cancel = ui::secondaryButton(tr("Cancel"), this);
    m_save = ui::primaryButton(tr("Save template"), this);
    m_save->setObjectName(QStringLiteral("saveAsTemplateSave"));
    ui::dialogButtonRow(layout, {m_cancel, m_save});

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        // A conflict belongs to the name it was reported for. A new name goes back to a plain
        // save, while editing the description or layouts keeps Replace.
        m_overwrite = false;
        m_save->setText(tr("Save template"));
        m_error->hide();
        refresh();
    });
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (m_save->isEnabled())
            m_save->click();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { emit saveRequested(m_overwrite); });
    refresh();
    // Taken once the starting values are in; an earlier snapshot would make reject() ask about
    // changes nobody made.
    m_shownState = formState();
    // Preferred: the whole form without scrolling; a scroll area's own hint caps its height.
    QSize whole = sizeHint();
    // If the form wants 420 px and the scroll area hints 300, the dialog asks for 120 more; a
    // shorter form adds nothing.
    whole.rheight() += std::max(0, scroll->widget()->sizeHint().height() - scroll->sizeHint().height());
    ui::fitToScreen(this, whole);
}

QString SaveAsTemplateDialog::name() const
{
    return m_name->text().trimmed();
}

QString SaveAsTemplateDialog::description() const
{
    return m_description->text().trimmed();
}

QStringList SaveAsTemplateDialog::layouts() const
{
    QStringList out;
    for (const QPushButton *button : m_layouts)
        if (button->isChecked())
            out << button->property("layout").toString();
    return out.isEmpty() ? QStringList{QStringLiteral("desktop")} : out;
}

QByteArray SaveAsTemplateDialog::thumbnailPng() const
{
    if (m_picture.isNull() || !m_pictureCheck->isChecked())
        return {};
    QImage image = m_picture.toImage();
    // A 1920 x 1080 grab becomes 480 x 270; narrower pictures are not enlarged.
    if (image.width() > 480)
        image = image.scaledToWidth(480, Qt::SmoothTransformation);
    return boundedThumbnailPng(image);
}

void SaveAsTemplateDialog::setBusy(bool busy)
{
    // Set before refresh(), which reads it to keep Save off during the save and to turn it on
    // again afterwards if a name is there.
    m_busy = busy;
    m_save->setText(busy ? tr("Saving…") : m_overwrite ? tr("Replace") : tr("Save template"));
    // What was posted is what gets saved: nothing changes under it meanwhile.
    for (QWidget *widget : {static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_name),
                            static_cast<QWidget *>(m_description), static_cast<QWidget *>(m_pictureCheck)})
        widget->setEnabled(!busy);
    for (QPushButton *button : std::as_const(m_layouts))
        button->setEnabled(!busy);
    refresh();
}

void SaveAsTemplateDialog::showConflict(const QString &message)
{
    // Must come before setBusy(false), which picks the button text from it: Save then reads
    // Replace, and its next click emits saveRequested(true).
    m_overwrite = true;
    m_error->setText(templateConflictText(message));
    m_error->show();
    setBusy(false);
}

// Leaves m_overwrite alone, so a Replace that failed can be tried again as a Replace.
void SaveAsTemplateDialog::showError(const QString &message)
{
    m_error->setText(message);
    m_error->show();
    setBusy(false);
}

// Uses the untrimmed text, so even an added space counts as a change. Typing a field back to its
// first value makes the states equal again, and the dialog closes without asking.
QStringList SaveAsTemplateDialog::formState() const
{
    return {m_name->text(), m_description->text(), layouts().join(QLatin1Char(',')),
            m_pictureCheck->isChecked() ? QStringLiteral("picture") : QString()};
}

void SaveAsTemplateDialog::reject()
{
    if (m_busy)
        return;
    if (formState() != m_shownState) {
        // Asked without waiting; the dialog may have been closed unasked meanwhile.
        ui::askDiscardChangesThen(this, [this] {
            // Calls the base class: this override would find the form still changed and ask again.
            if (!m_busy && isVisible())
                QDialog::reject();
        });
        return;
    }
    QDialog::reject();
}

// Keeps the id line and the Save button in step with the trimmed name; a name of spaces only shows
// no id and cannot be saved.
void SaveAsTemplateDialog::refresh()
{
    const QString typed = name();
    m_id->setText(typed.isEmpty() ? QString() : tr("Saved as %1").arg(templateIdFromName(typed)));
    m_save->setEnabled(!m_busy && !typed.isEmpty());
}

// "Name in use" becomes "Name in use. Press Replace to overwrite it, or change the name."; an
// empty message gets no full stop.
QString templateConflictText(const QString &gatewayMessage)
{
    // The gateway's text may end without a full stop.
    QString text = gatewayMessage.trimmed();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text + QObject::tr(" Press Replace to overwrite it, or change the name.");
}

} // namespace ostrel::tessan
