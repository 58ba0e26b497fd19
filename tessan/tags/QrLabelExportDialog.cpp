/*
 * Shows a form whose text fields feed a live label preview, and copies its links or exports the
 * label as a PNG. An edit in a field runs updatePreview, which checks the path, sets the error
 * line, the link and the enabled state of the buttons, and redraws through renderLabel. The export
 * draws with the same renderLabel at a larger size, reading the same fields. The export button's
 * enabled state doubles as the permission to write: exportPng tests it, and the file dialog's
 * answer tests it again.
 */
#include "tags/QrLabelExportDialog.h"

#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/ScreenFit.h"
#include "tags/QrLabel.h"

#include "model/OffThread.h"

#include "ostrel/icons/TessanIcons.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan {

namespace {

// Sides of the square label in pixels. The export is larger by enough that a code too dense for
// the preview can still be drawn in the file.
constexpr int kPreviewSide = 260;
constexpr int kExportSide = 900;

void drawCentred(QPainter &painter, const QRectF &rect, const QString &text)
{
    painter.drawText(rect, Qt::AlignCenter | Qt::TextWordWrap, text);
}

} // namespace

QrLabelExportDialog::QrLabelExportDialog(const QString &projectName, const QString &gatewayAddress, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("qrLabelExportDialog"));
    setWindowTitle(tr("Generate equipment QR label"));
    setMinimumWidth(440);
    setModal(false);
    QVBoxLayout *layout = ui::dialogLayout(this);
    // Taller than a laptop screen: the form scrolls there, the buttons stay in view below it.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(layout->spacing());
    QScrollArea *form = ui::scrollingBody(body, this);
    layout->addWidget(form, 1);
    body->addWidget(ui::hint(tr("Prints a sticker for a physical asset. Scanning it (or tapping an NFC tag written with the "
                                "same link) opens this equipment's faceplate directly in Hallix — see ADR-151. The "
                                "project must have exactly one screen marked as the equipment faceplate for the link to "
                                "resolve."),
                             this));
    // The initial text goes in through the constructor, before textChanged is connected, so no
    // updatePreview runs while later widgets it touches are still null. A field created by this
    // helper takes part in the preview without further wiring.
    const auto field = [this](const char *name, const QString &text, const QString &placeholder) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(placeholder);
        connect(edit, &QLineEdit::textChanged, this, &QrLabelExportDialog::updatePreview);
        return edit;
    };
    body->addWidget(ui::sectionHeader(tr("Project"), this));
    m_project = field("qrLabelProject", projectName, tr("PlantFloor"));
    body->addWidget(m_project);
    body->addWidget(ui::sectionHeader(tr("Gateway address"), this));
    m_gateway = field("qrLabelGateway", gatewayAddress, tr("https://gateway.example:8443"));
    body->addWidget(m_gateway);
    body->addWidget(ui::hint(tr("The address a technician's phone will actually reach. Camera scanning needs https:// — "
                                "see the in-app scanner's own note about plain-HTTP gateways."),
                             this));
    body->addWidget(ui::sectionHeader(tr("Equipment tag path"), this));
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(6);
    m_tagPath = field("qrLabelTagPath", QString(), QStringLiteral("[DEFAULT]Line1/Pump3"));
    pathRow->addWidget(m_tagPath, 1);
    m_tagPathIcon = new QLabel(this);
    m_tagPathIcon->setObjectName(QStringLiteral("qrLabelTagPathIcon"));
    m_tagPathIcon->setFixedWidth(18);
    m_tagPathIcon->setAlignment(Qt::AlignCenter);
    pathRow->addWidget(m_tagPathIcon);
    body->addLayout(pathRow);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("qrLabelError"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText); // the gateway's reasons
    ui::setState(m_error, "error");
    m_error->hide();
    body->addWidget(m_error);
    body->addWidget(ui::sectionHeader(tr("Asset name (optional)"), this));
    m_assetName = field("qrLabelAssetName", QString(), tr("Feed Pump 3"));
    body->addWidget(m_assetName);
    body->addWidget(ui::sectionHeader(tr("Location (optional)"), this));
    m_location = field("qrLabelLocation", QString(), tr("Building 3 / Mezzanine"));
    body->addWidget(m_location);
    body->addWidget(ui::sectionHeader(tr("Preview"), this));
    auto *previewRow = new QHBoxLayout;
    previewRow->addStretch();
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("qrLabelPreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    ui::setRole(m_preview, "preview");
    // The role's frame and padding come around the picture: inside 260 pixels they cut its edges,
    // and with them the prompt's first and last letters.
    m_preview->ensurePolished();
    m_preview->setFixedSize(QSize(kPreviewSide, kPreviewSide).grownBy(m_preview->contentsMargins()));
    previewRow->addWidget(m_preview);
    previewRow->addStretch();
    body->addLayout(previewRow);
    body->addWidget(ui::sectionHeader(tr("Deep link (encoded into the QR code)"), this));
    m_link = new QLineEdit(this);
    m_link->setObjectName(QStringLiteral("qrLabelLinkPreview"));
    m_link->setReadOnly(true);
    body->addWidget(m_link);
    auto *copyRow = new QHBoxLayout;
    m_copyLink = ui::secondaryButton(tr("Copy link"), this);
    m_copyLink->setObjectName(QStringLiteral("qrLabelCopyLink"));
    m_copyUri = ui::secondaryButton(tr("Copy ostrel:// URI"), this);
    m_copyUri->setObjectName(QStringLiteral("qrLabelCopyOstrelUri"));
    m_copyUri->setToolTip(tr("For a future native app registered to handle ostrel:// links. Today's QR code and NFC tags use "
                             "the https:// link above, since that is what a phone's own camera app and OS NFC handler open "
                             "without any extra software installed."));
    copyRow->addWidget(m_copyLink);
    copyRow->addWidget(m_copyUri);
    copyRow->addStretch();
    body->addLayout(copyRow);
    QPushButton *close = ui::secondaryButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("qrLabelClose"));
    m_export = ui::primaryButton(tr("Export PNG…"), this);
    m_export->setObjectName(QStringLiteral("qrLabelExportPng"));
    ui::dialogButtonRow(layout, {close, m_export});
    connect(close, &QPushButton::clicked, this, &QrLabelExportDialog::accept);
    connect(m_export, &QPushButton::clicked, this, &QrLabelExportDialog::exportPng);
    connect(m_copyLink, &QPushButton::clicked, this, &QrLabelExportDialog::copyDeepLink);
    connect(m_copyUri, &QPushButton::clicked, this, &QrLabelExportDialog::copyOstrelUri);
    // Must come after the last widget is made: it writes to the icon, the error line, the link,
    // the preview and three buttons. It also brings the buttons into line with the texts the
    // dialog was opened with.
    updatePreview();
    // Preferred: the whole form without scrolling; a scroll area's own hint caps its height.
    QSize whole = sizeHint();
    // Adds what the scroll area's hint leaves out of the body's height: a body of 900 in an area
    // that asks for 500 adds 400. A body that already fits adds nothing.
    whole.rheight() += std::max(0, form->widget()->sizeHint().height() - form->sizeHint().height());
    ui::fitToScreen(this, whole);
}

QrLabelExportDialog::~QrLabelExportDialog() = default;

// Draws the label from the present texts of the fields, or a message in its place. A pixmap comes
// back in either case, so the result does not tell whether it holds a code; updatePreview decides
// that separately for the export button.
QPixmap QrLabelExportDialog::renderLabel(const QSize &size) const
{
    // A new pixmap's pixels are undefined until filled; the white is also the light ground and
    // quiet zone of the code.
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::black);
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    const QRectF inset = whole.adjusted(8, 8, -8, -8);
    const QString tag = m_tagPath->text().trimmed();
    if (tag.isEmpty()) {
        drawCentred(painter, whole, tr("Enter an equipment tag path to preview the label."));
        return pixmap;
    }
    // Checked here as well as in updatePreview, because this method is public and builds its link
    // from the fields, not from the link line.
    if (const EquipmentPathCheck check = validateEquipmentTagPath(tag); !check.ok) {
        drawCentred(painter, inset, check.error);
        return pixmap;
    }
    const QString link = equipmentDeepLink(m_gateway->text().trimmed(), m_project->text().trimmed(), tag);
    const QrMatrix matrix = makeQrMatrix(link);
    if (!matrix.ok) {
        drawCentred(painter, inset, tr("Could not encode a QR code for this link (too long)."));
        return pixmap;
    }
    const QString asset = m_assetName->text().trimmed();
    const QString location = m_location->text().trimmed();
    // The tag path gives way to the asset name and moves to the subtitle, unless a location takes
    // that place. With neither name nor location the path is the title and there is no subtitle,
    // so its band goes to the code. With both, the path appears in the link alone.
    const QString title = asset.isEmpty() ? tag : asset;
    const QString subtitle = !location.isEmpty() ? location : !asset.isEmpty() ? tag : QString();
    // The margin is 3 percent of the width but at least 6 pixels: 7.8 for the preview's 260, 27
    // for the export's 900.
    const LabelLayout layout = layoutLabel(QSizeF(size), matrix.side, std::max(0.03 * size.width(), 6.0), true,
                                           !subtitle.isEmpty());
    // A module needs at least one whole pixel. The largest QR symbol has 177 modules, 185 with its
    // quiet zone: a preview with both texts leaves 171.6 pixels, which gives 0, while the export
    // leaves 594, which gives 3.
    if (layout.moduleSide < 1) {
        drawCentred(painter, inset, tr("The label is too small for this code — the exported label shows it."));
        return pixmap;
    }
    // With a pen each rectangle would be drawn one pixel wider and higher, so dark modules would
    // eat into light ones.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const int left = int(layout.symbolRect.left());
    const int top = int(layout.symbolRect.top());
    for (int y = 0; y < matrix.side; ++y)
        for (int x = 0; x < matrix.side; ++x)
            if (matrix.module(x, y))
                painter.drawRect(left + x * layout.moduleSide, top + y * layout.moduleSide, layout.moduleSide,
                                 layout.moduleSide);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    QFont font = painter.font();
    if (layout.titleRect.isValid()) {
        font.setWeight(QFont::Bold);
        // The text grows with its band, down to a floor of 9 pixels: a 41.6 pixel band in the
        // preview gives 24, the export's 144 gives 86.
        font.setPixelSize(int(std::max(0.6 * layout.titleRect.height(), 9.0)));
        painter.setFont(font);
        drawCentred(painter, layout.titleRect, title);
    }
    if (layout.subtitleRect.isValid()) {
        font.setWeight(QFont::Normal);
        font.setPixelSize(int(std::max(0.55 * layout.subtitleRect.height(), 8.0)));
        painter.setFont(font);
        drawCentred(painter, layout.subtitleRect, subtitle);
    }
    return pixmap;
}

void QrLabelExportDialog::updatePreview()
{
    const QString tag = m_tagPath->text().trimmed();
    const EquipmentPathCheck check = validateEquipmentTagPath(tag);
    const QString gateway = m_gateway->text().trimmed();
    QString error;
    // An empty path fails the check too, but it is the form's starting state, so it shows neither
    // icon nor error; the preview asks for a path instead.
    if (tag.isEmpty()) {
        m_tagPathIcon->clear();
    } else if (check.ok) {
        m_tagPathIcon->setPixmap(TessanIcons::icon(QStringLiteral("check"), 14, QColor(QStringLiteral("#17955a"))).pixmap(14, 14));
    } else {
        m_tagPathIcon->clear();
        error = check.error;
    }
    const bool ready = !tag.isEmpty() && check.ok;
    const QString link = ready ? equipmentDeepLink(gateway, m_project->text().trimmed(), tag) : QString();
    // A label is only worth printing when a phone can open it: an absolute http(s)
    // address and a code that encodes.
    const bool addressOk = isAbsoluteGatewayAddress(gateway);
    // Reached with a good path alone, so this text never replaces the path's own error.
    if (ready && !addressOk)
        error = tr("Enter the gateway's address with http:// or https:// and its host, as a phone reaches it.");
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    // Copying needs just a valid path, so a link without a usable gateway address can still be
    // copied. The export also needs the address and a text that encodes; the encoding is tried
    // last, when the other two hold.
    m_copyLink->setEnabled(ready);
    m_copyUri->setEnabled(ready);
    m_export->setEnabled(ready && addressOk && makeQrMatrix(link).ok);
    m_link->setText(link);
    m_preview->setPixmap(renderLabel(QSize(kPreviewSide, kPreviewSide)));
}

void QrLabelExportDialog::copyDeepLink()
{
    // Takes the text of the link line, which updatePreview leaves empty while the path is not
    // valid.
    QApplication::clipboard()->setText(m_link->text());
}

void QrLabelExportDialog::copyOstrelUri()
{
    QApplication::clipboard()->setText(equipmentUri(m_project->text().trimmed(), m_tagPath->text().trimmed()));
}

void QrLabelExportDialog::exportPng()
{
    // A public slot can be called without the button, so the button's state is tested here too.
    if (!m_export->isEnabled())
        return;
    const QString proposed = labelFileBase(m_tagPath->text().trimmed()) + QStringLiteral(".png");
    // Asked without waiting, over this dialog.
    auto *dialog = new QFileDialog(this, tr("Export equipment QR label"), QString(), tr("PNG images (*.png)"));
    dialog->setObjectName(QStringLiteral("qrLabelExportFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(proposed);
    // The label is drawn from the fields as they stand when the file is chosen, not when the
    // export was asked for, hence the second test of the button.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty() && m_export->isEnabled())
            writePng(path);
    });
    dialog->open();
}

// QPixmap belongs to the GUI thread, so the label is turned into a QImage before the worker gets
// it; the worker reads no widget.
void QrLabelExportDialog::writePng(const QString &path)
{
    // Drawn here, written on a worker: the chosen place may be slow to take the file.
    const QImage image = renderLabel(QSize(kExportSide, kExportSide)).toImage();
    // A label that fails after the dialog has closed is still told, from the window it came from.
    QWidget *owner = parentWidget() ? parentWidget()->window() : this;
    // Becomes null if this dialog is destroyed before the write ends; the warning then opens over
    // the owner, which is this dialog itself when it has no parent.
    QPointer<QWidget> self(this);
    runOffThread<bool>(
        owner, "writing the QR label",
        [path, image] {
            // QSaveFile writes beside the target and replaces it on commit, so a failed open,
            // encode or write leaves an existing file as it was. The first step that fails makes
            // the result false.
            QSaveFile out(path);
            return out.open(QIODevice::WriteOnly) && image.save(&out, "PNG") && out.commit();
        },
        [self, owner, path](bool saved) {
            if (!saved)
                ui::openMessage(self ? self.data() : owner, QMessageBox::Warning, tr("Export failed"),
                                tr("Could not save the label to \"%1\".").arg(path),
                                QStringLiteral("qrLabelExportFailedBox"));
        },
        [](const QString &) { return false; });
}

} // namespace ostrel::tessan
