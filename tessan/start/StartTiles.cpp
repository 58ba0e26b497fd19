/*
 * Paints and wires the clickable tiles and template rows of the start screen, and decodes template
 * pictures away from the GUI thread. Door cards and the add tile call their onActivate function on
 * a left press or an activation key, and read hover and focus while painting. A row draws its
 * frame and picture itself and cuts its texts anew at each resize. TemplateThumbnails gathers
 * requests from thumbnailFor() during a fill, decodeAsked() hands them to a worker in one go, and
 * a generation number drops answers for a list since replaced through reset().
 */
#include "start/StartTiles.h"

#include "model/OffThread.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/shell/BoundedImages.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {

constexpr int kMaxThumbnailSide = 1024;
// What a row's 88 × 58 box shows of a picture, at twice its size for a high-density screen.
constexpr QSize kKeptThumbnailSize(176, 116);

// Return and the keypad's Enter are two different keys in Qt, so both are listed beside Space.
bool isActivationKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

QPainterPath rounded(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}
constexpr int kDoorHeight = 132;

} // namespace

DoorCard::DoorCard(Door door, const QString &title, const QString &description, bool recommended, QWidget *parent)
    : QFrame(parent)
    , m_door(door)
    , m_recommended(recommended)
{
    // Makes Qt repaint the card when the pointer enters or leaves, which paintEvent() needs as it
    // reads underMouse().
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kDoorHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
    setAccessibleDescription(description);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(4);
    // Leaves room for the icon that paintEvent() draws: its box runs from 16.5 to 52.5, and with
    // the top margin of 16 the title starts no higher than 56. Change the two together.
    layout->addSpacing(40);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setFont(uiFont(TextStyle::Base));
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("doorDescription"));
    m_description->setFont(uiFont(TextStyle::Xs));
    m_description->setWordWrap(true);
    ui::setRole(m_description, "hint");
    m_description->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_description);
    layout->addStretch();
}

// The accessible text follows the visible one. The height is fitted at once here, without the
// queued call that resizeEvent() needs, as no resize is under way.
void DoorCard::setDescription(const QString &description)
{
    m_description->setText(description);
    setAccessibleDescription(description);
    fitHeight();
}

void DoorCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Not inside the resize: the card's layout would keep the height it was just given.
    QMetaObject::invokeMethod(this, &DoorCard::fitHeight, Qt::QueuedConnection);
}

void DoorCard::fitHeight()
{
    // The height depends on the width only, so this settles after one more pass of the layout.
    const int needed = std::max(kDoorHeight, layout()->totalHeightForWidth(width()));
    // A new height brings another resize and so another queued call, and stopping when nothing
    // changes ends that chain. If the text needs 150 at this width, the first pass goes from 132
    // to 150 and the next one finds 150 and leaves.
    if (needed != minimumHeight() || needed != maximumHeight())
        setFixedHeight(needed);
}

QString DoorCard::description() const
{
    return m_description->text();
}

void DoorCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onActivate) {
        onActivate();
        return;
    }
    QFrame::mousePressEvent(event);
}

void DoorCard::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event->key()) && onActivate) {
        onActivate();
        return;
    }
    QFrame::keyPressEvent(event);
}

void DoorCard::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void DoorCard::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void DoorCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that a border one pixel wide falls on whole pixels instead of
    // being blurred over two, and is not clipped at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hot = underMouse() || hasFocus();
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(hot ? ColorToken::elevated : ColorToken::surface));
    p.drawPath(rounded(r, 12));
    if (m_recommended) {
        QLinearGradient g(r.topLeft(), r.topRight());
        const std::pair<qreal, const char *> stops[] = {{0, "#cb1eff"},    {0.16, "#2a42ff"}, {0.32, "#15e4ff"},
                                                        {0.48, "#06aa00"}, {0.64, "#fff805"}, {0.8, "#ff5502"},
                                                        {1, "#ff0000"}};
        for (const auto &[at, colour] : stops)
            g.setColorAt(at, QColor(QLatin1String(colour)));
        p.setPen(QPen(QBrush(g), 1.5));
    } else {
        p.setPen(QPen(tokenColor(hot ? ColorToken::borderStrong : ColorToken::border), 1));
    }
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(r, 12));
    const QRectF box(r.left() + 20, r.top() + 16, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(m_recommended ? ColorToken::accentSoft : ColorToken::fill));
    p.drawPath(rounded(box, 8));
    const QColor glyph = tokenColor(m_recommended ? ColorToken::accent : ColorToken::textSecondary);
    p.setPen(QPen(glyph, 1.5));
    p.setBrush(Qt::NoBrush);
    const QRectF area = box.adjusted(10, 10, -10, -10);
    switch (m_door) {
    case Door::ShippedTemplate: {
        // The icon area is 16 wide, the box of 36 less 10 on either side. Each cell is then 16 / 2
        // - 1.5 = 6.5 wide and the second starts at 9.5, which leaves a gap of 3 and ends exactly
        // at 16.
        const qreal w = area.width() / 2 - 1.5;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(area.left() + col * (w + 3), area.top() + row * (w + 3), w, w));
        break;
    }
    case Door::CompanyTemplate:
        p.drawRect(area);
        p.fillRect(QRectF(area.left(), area.top(), area.width() / 2, area.height()), glyph);
        break;
    case Door::BlankCanvas:
        p.drawRect(area);
        break;
    }
    if (hasFocus())
        ui::paintFocusRing(&p, QRectF(rect()), 12);
}

AddTile::AddTile(QWidget *parent)
    : QFrame(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void AddTile::mousePressEvent(QMouseEvent *event)
{
    // The tile goes on to use itself after onActivate(), so the callback must not delete it on the
    // spot; a rebuild of the grid has to wait for the event loop.
    if (event->button() == Qt::LeftButton && onActivate)
        onActivate();
    QFrame::mousePressEvent(event);
}

void AddTile::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event->key()) && onActivate) {
        onActivate();
        return;
    }
    QFrame::keyPressEvent(event);
}

void AddTile::enterEvent(QEnterEvent *event)
{
    // Hover is tracked by hand with a repaint at each change, as this tile does not set WA_Hover
    // the way DoorCard does.
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void AddTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

void AddTile::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void AddTile::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void AddTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = m_hovered || hasFocus();
    p.setBrush(hot ? tokenColor(ColorToken::surface) : QColor(Qt::transparent));
    p.setPen(QPen(tokenColor(hot ? ColorToken::muted : ColorToken::borderStrong), 1, Qt::DashLine));
    p.drawPath(rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12));
    p.setPen(tokenColor(ColorToken::muted));
    p.setFont(uiFont(TextStyle::Base));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("+  Add a gateway"));
    if (hasFocus())
        ui::paintFocusRing(&p, QRectF(rect()), 12);
}

TemplateRow::TemplateRow(const home::TemplateEntry &entry, QWidget *parent)
    : QFrame(parent)
{
    // An empty name has no front() to take, so the monogram is then a null character.
    m_monogram = entry.name.isEmpty() ? QChar() : entry.name.front().toUpper();
    auto *layout = new QHBoxLayout(this);
    // The left margin clears the picture box, which ends at 100.5. Of the 18 at the bottom, 8 are
    // the gap to the next row that paintEvent() leaves free. In a row 86 high this gives the texts
    // 86 - 10 - 18 = 58, the height of the picture.
    layout->setContentsMargins(114, 10, 14, 18);
    layout->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    // The gateway's name and description of the template: text, never markup, and the name cut
    // once here, not laid out whole at every resize.
    m_name = kestornet::shownTypedValue(entry.name);
    m_nameLabel = new QLabel(m_name, this);
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setFont(uiFont(TextStyle::Base));
    m_nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row's width comes from the list, not from a long name.
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_nameLabel);
    // Cut before any layout: a wrapped line of 65 536 blanks is never laid out.
    m_info = kestornet::shownReplyText(entry.description);
    // A description "Pumps" with 3 screens reads "Pumps  ·  3 screens", and without a description
    // just "3 screens". A count of zero adds nothing.
    if (entry.screenCount > 0) {
        const QString count =
            entry.screenCount == 1 ? QStringLiteral("1 screen") : QStringLiteral("%1 screens").arg(entry.screenCount);
        m_info += (m_info.isEmpty() ? QString() : QStringLiteral("  ·  ")) + count;
    }
    m_infoLabel = new QLabel(m_info, this);
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setFont(uiFont(TextStyle::Xs));
    m_infoLabel->setWordWrap(true);
    ui::setRole(m_infoLabel, "hint");
    m_infoLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // fitTexts() chooses the text from the label's size, so the size must not follow the text in
    // turn.
    m_infoLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_infoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_infoLabel, 1);
    column->addStretch();
    layout->addLayout(column, 1);
}

void TemplateRow::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The layout has already placed the labels for the new size by now, so fitTexts() reads their
    // new widths and heights.
    fitTexts();
}

void TemplateRow::fitTexts()
{
    const QFontMetrics nameMetrics(m_nameLabel->font());
    const int width = m_nameLabel->width();
    // Cut from the whole name kept in m_name, not from what the label shows, so a row that grows
    // wider gets its letters back.
    const QString name = nameMetrics.elidedText(m_name, Qt::ElideRight, width);
    m_nameLabel->setText(name);

    // As many whole lines of the info as the row holds below the name, the last one elided.
    const QFontMetrics metrics(m_infoLabel->font());
    const int infoWidth = std::max(1, m_infoLabel->width() - 2);
    // A label 37 high with a line spacing of 15 holds 37 / 15 = 2 lines. At least one line is kept
    // even before the label has a real height, and the inner std::max guards the division against
    // zero.
    const int lines = std::max(1, m_infoLabel->height() / std::max(1, metrics.lineSpacing()));
    QTextLayout layout(m_info, m_infoLabel->font());
    layout.beginLayout();
    QStringList kept;
    bool cut = false;
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line takes in text only once it has a width; textLength() and the start of the next
        // line follow from it.
        line.setLineWidth(infoWidth);
        if (i == lines - 1) {
            // The last line that fits is given all the remaining text, not just its own share, so
            // that elidedText() sees there is more and ends it with an ellipsis.
            const QString rest = m_info.mid(line.textStart());
            const QString last = metrics.elidedText(rest.simplified(), Qt::ElideRight, infoWidth);
            cut = last != rest.simplified() || rest.size() > line.textLength();
            kept << last;
            break;
        }
        kept << m_info.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    m_infoLabel->setText(kept.join(QLatin1Char('\n')));
    // The tool tip appears only when something was left out, and then holds both texts as kept in
    // m_name and m_info.
    const bool shortened = cut || name != m_name;
    const QString whole =
        m_name + (m_info.isEmpty() ? QString() : QStringLiteral("\n") + m_info);
    setToolTip(shortened ? ui::plainToolTip(whole) : QString());
}

void TemplateRow::setThumbnail(const QPixmap &thumbnail)
{
    m_thumbnail = thumbnail;
    update();
}

void TemplateRow::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void TemplateRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The lower edge stays 8.5 above the widget's own, which makes the gap between rows. In a row
    // 86 high the frame is 77 high and the picture box starts at 0.5 + (77 - 58) / 2 = 10.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -8.5);
    p.setBrush(tokenColor(m_selected ? ColorToken::accentSoft : ColorToken::surface));
    p.setPen(QPen(tokenColor(m_selected ? ColorToken::accent : ColorToken::border), 1));
    p.drawPath(rounded(r, 12));
    const QRectF box(r.left() + 12, r.top() + (r.height() - 58) / 2, 88, 58);
    if (m_thumbnail.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(ColorToken::fill));
        p.drawPath(rounded(box, 8));
        p.setPen(tokenColor(ColorToken::muted));
        p.setFont(uiFont(TextStyle::Xl));
        p.drawText(box, Qt::AlignCenter, QString(m_monogram));
        return;
    }
    p.save();
    p.setClipPath(rounded(box, 8));
    // Scaled until both sides cover the box, then centred, with the clip path taking off what
    // sticks out. A picture of 176 × 100 becomes 102 × 58 and loses 7 on either side.
    const QPixmap scaled =
        m_thumbnail.scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap(QPointF(box.center().x() - scaled.width() / 2.0, box.center().y() - scaled.height() / 2.0), scaled);
    p.restore();
}

// Works on QImage throughout, since a QPixmap belongs to the GUI thread and decodeAsked() calls
// this from a worker. The result becomes a pixmap only once it is back on the GUI side.
QImage templateThumbnail(const QByteArray &bytes)
{
    const QImage picture = shell::decodeBoundedImage(bytes, kMaxThumbnailSide);
    if (picture.isNull())
        return {};
    // The middle of it at the box's proportions, as the row paints it, then no larger than kept.
    const QImage middle = shell::middleAtShape(picture, kKeptThumbnailSize);
    // A small picture is kept at its own size; enlarging it here would cost memory and show
    // nothing more.
    if (middle.width() <= kKeptThumbnailSize.width())
        return middle;
    return middle.scaled(kKeptThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

TemplateThumbnails::TemplateThumbnails(QObject *parent)
    : QObject(parent)
{
    m_kept.setMaxCost(kMaxKeptBytes);
}

void TemplateThumbnails::reset()
{
    // A worker run may still be out with pictures of the old list. Its callbacks compare the
    // number they captured with this one and then touch nothing, so old pictures cannot land on
    // new templates that have the same index.
    ++m_generation;
    m_kept.clear();
    m_onItsWay.clear();
    m_asked.clear();
}

// Returns a copy, as the cache may drop its own at any later insert. An index already on its way
// is not queued a second time, so a list refilled at every typed letter asks for each picture
// once. Empty bytes are never queued.
QPixmap TemplateThumbnails::thumbnailFor(qsizetype index, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    if (const QPixmap *kept = m_kept.object(index))
        return *kept;
    if (!m_onItsWay.contains(index)) {
        m_onItsWay.insert(index);
        m_asked.append({index, bytes});
    }
    return {};
}

void TemplateThumbnails::decodeAsked()
{
    if (m_asked.isEmpty())
        return;
    using Decoded = QList<std::pair<qsizetype, QImage>>;
    // Emptied before the run starts, so requests from a later fill collect in a fresh list. The
    // worker lambda uses only its captured copy and no member of this object.
    const QList<std::pair<qsizetype, QByteArray>> asked = std::exchange(m_asked, {});
    const quint64 generation = m_generation;
    // Hundreds of pictures of up to a megapixel each take seconds: never on the GUI thread.
    runOffThread<Decoded>(
        this, "decoding template pictures",
        [asked] {
            Decoded decoded;
            decoded.reserve(asked.size());
            for (const auto &[index, bytes] : asked)
                decoded.append({index, templateThumbnail(bytes)});
            return decoded;
        },
        [this, generation](const Decoded &decoded) {
            if (generation != m_generation)
                return;
            QHash<qsizetype, QPixmap> pictures;
            for (const auto &[index, image] : decoded) {
                // Taken off the waiting set before it is kept: should the cache evict it later,
                // the next fill can ask for it again.
                m_onItsWay.remove(index);
                // One that is no picture is kept too, as null: it is not decoded again.
                const QPixmap picture = QPixmap::fromImage(image);
                // The cache owns the new pixmap and counts its bytes against kMaxKeptBytes. At
                // four bytes a pixel a full 176 × 116 picture costs 81 664, so about 1 643 fit. A
                // null picture has no bytes and is counted as 1. The insert may evict at once, so
                // onDecoded gets its own copies.
                m_kept.insert(index, new QPixmap(picture), std::max<qint64>(1, qint64(image.sizeInBytes())));
                pictures.insert(index, picture);
            }
            if (onDecoded)
                onDecoded(pictures);
        },
        [this, generation, asked](const QString &) {
            // Asked again by the next fill.
            if (generation == m_generation)
                for (const auto &entry : asked)
                    m_onItsWay.remove(entry.first);
        });
}

QString defaultDoorDescription(Door door)
{
    switch (door) {
    case Door::ShippedTemplate:
        return QStringLiteral("Water plant, pump station, barn ventilation or the starter shell. Recommended.");
    case Door::CompanyTemplate:
        return QStringLiteral("Projects your team saved as a starting point.");
    case Door::BlankCanvas:
        return QStringLiteral("Nothing on it. Build anything you want.");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QWidget *makeDoorRow(QWidget *parent, const std::function<void(Door)> &choose, const QString &namePrefix)
{
    auto *row = new QWidget(parent);
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    struct DoorEntry {
        Door door;
        const char *title;
        bool recommended;
    };
    const DoorEntry doors[] = {
        {Door::ShippedTemplate, "Start from an Ostrel template", true},
        {Door::CompanyTemplate, "Start from your company's template", false},
        {Door::BlankCanvas, "Blank canvas", false},
    };
    // The column number ends up in the card's object name: with the prefix "startDoor" the company
    // card is "startDoor1". updateStartDoors() finds cards by these names, so the order of the
    // table must stay in step with it.
    for (int col = 0; col < 3; ++col) {
        const DoorEntry &s = doors[col];
        auto *card = new DoorCard(s.door, QString::fromUtf8(s.title), defaultDoorDescription(s.door), s.recommended, row);
        card->setObjectName(namePrefix + QString::number(col));
        const Door door = s.door;
        // The callback is copied into every card, so it may outlive the caller's argument;
        // whatever it captures must live as long as the cards.
        card->onActivate = [choose, door] { choose(door); };
        grid->addWidget(card, 0, col);
        grid->setColumnStretch(col, 1);
    }
    return row;
}

} // namespace ostrel::tessan
