/*
 * Lets the user pick one icon name from an icon index and hands it back through selectedIcon().
 * The constructor builds and connects the widgets, then calls refill(), which is also where a
 * change of search text, category or page ends up. refill() searches the library, works out the
 * page, draws that page's tiles with preview() and selects the wanted name again. m_page counts
 * from 0 while the page box shows it from 1, and a new search or category sets it back to 0. The
 * drawn previews sit in one cache shared by all instances.
 */
#include "ui/views/IconLibraryDialog.h"

#include "ostrel/icons/IconLibrary.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/ScreenFit.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

constexpr int kSearchDebounceMs = 150;
constexpr int kPreviewSize = 48;
constexpr int kGlyphPixelSize = 40;
// A cell leaves 44 pixels beyond the 48 pixel picture for the name, which may wrap.
constexpr int kGridCell = 92;

// One picture per icon name and theme for the life of the process.
QHash<QString, QPixmap> &previewCache()
{
    // Handed out by reference: preview() adds to this one hash, and previewCacheSize() counts it.
    static QHash<QString, QPixmap> cache;
    return cache;
}

} // namespace

int IconLibraryDialog::previewCacheSize()
{
    return int(previewCache().size());
}

// The library is held by reference, not copied, so one passed in must outlive the dialog.
IconLibraryDialog::IconLibraryDialog(const QString &initialIcon, QWidget *parent, const IconLibrary *library)
    : QDialog(parent)
    , m_library(library ? *library : IconLibrary::instance())
    , m_initialIcon(initialIcon)
{
    setWindowTitle(QStringLiteral("Icon library"));
    setObjectName(QStringLiteral("iconLibraryDialog"));
    ui::fitToScreen(this, {640, 560});
    setSizeGripEnabled(true);
    QVBoxLayout *layout = ui::dialogLayout(this);

    auto *filters = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("iconSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search icons…"));
    filters->addWidget(m_search, 1);
    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("iconCategory"));
    m_category->addItem(QStringLiteral("All categories"), QString());
    for (const QString &category : m_library.categories)
        m_category->addItem(category, category);
    filters->addWidget(m_category);
    layout->addLayout(filters);

    m_grid = new QListWidget(this);
    m_grid->setObjectName(QStringLiteral("iconGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setUniformItemSizes(true);
    m_grid->setGridSize(QSize(kGridCell, kGridCell));
    m_grid->setIconSize(QSize(kPreviewSize, kPreviewSize));
    m_grid->setWordWrap(true);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_grid, 1);

    auto *footer = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("iconStatus"));
    ui::setRole(m_status, "hint");
    footer->addWidget(m_status);
    footer->addStretch();
    m_pager = new QWidget(this);
    m_pager->setObjectName(QStringLiteral("iconPager"));
    auto *pager = new QHBoxLayout(m_pager);
    pager->setContentsMargins(0, 0, 0, 0);
    pager->setSpacing(4);
    m_previous = ui::iconButton(QStringLiteral("chevron_left"), QStringLiteral("Previous page"), m_pager);
    m_previous->setObjectName(QStringLiteral("iconPrevious"));
    m_next = ui::iconButton(QStringLiteral("chevron_right"), QStringLiteral("Next page"), m_pager);
    m_next->setObjectName(QStringLiteral("iconNext"));
    m_pageBox = new QSpinBox(m_pager);
    m_pageBox->setObjectName(QStringLiteral("iconPageBox"));
    m_pageBox->setRange(1, 1);
    m_pageBox->setAccelerated(true);
    m_pageBox->setToolTip(QStringLiteral("Jump to page"));
    m_pageBox->setAlignment(Qt::AlignCenter);
    m_pageBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_pageBox->setFixedSize(48, 24);
    m_pageCount = ui::hint(QString(), m_pager);
    m_pageCount->setObjectName(QStringLiteral("iconPageCount"));
    m_pageCount->setWordWrap(false);
    auto *pageLabel = ui::hint(QStringLiteral("Page"), m_pager);
    pageLabel->setWordWrap(false);
    pager->addWidget(m_previous);
    pager->addWidget(pageLabel);
    pager->addWidget(m_pageBox);
    pager->addWidget(m_pageCount);
    pager->addWidget(m_next);
    footer->addWidget(m_pager);
    layout->addLayout(footer);

    layout->addWidget(ui::hairline(this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("iconOk"));
    m_ok->setEnabled(false);
    ui::setVariant(m_ok, "primary");
    layout->addWidget(buttons);

    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    // The page goes back to 0 at once, but the search waits until typing has paused for 150 ms:
    // every further letter restarts the single-shot timer.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        m_page = 0;
        m_debounce->start();
    });
    connect(m_debounce, &QTimer::timeout, this, &IconLibraryDialog::refill);
    connect(m_category, &QComboBox::currentIndexChanged, this, [this] {
        m_page = 0;
        refill();
    });
    connect(m_previous, &QPushButton::clicked, this, [this] {
        --m_page;
        refill();
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        ++m_page;
        refill();
    });
    // The box counts from 1: typing 3 sets m_page to 2. A value that already matches the page
    // needs no refill.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (value == m_page + 1)
            return;
        m_page = value - 1;
        refill();
    });
    // With no current item the earlier choice is kept, so a picked icon survives a search or page
    // that does not show it, and OK stays enabled for it.
    connect(m_grid, &QListWidget::itemSelectionChanged, this, [this] {
        if (QListWidgetItem *item = m_grid->currentItem())
            m_selectedIcon = item->data(Qt::UserRole).toString();
        m_ok->setEnabled(!m_selectedIcon.isEmpty());
    });
    connect(m_grid, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        m_selectedIcon = item->data(Qt::UserRole).toString();
        accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (QListWidgetItem *item = m_grid->currentItem())
            m_selectedIcon = item->data(Qt::UserRole).toString();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Comes after the connections: selecting the initial icon in here must reach the selection
    // handler above, which enables OK.
    refill();
}

// Draws the icon's name as text in the library's icon font, so the font turns the name into its
// glyph. The text colour comes from the current theme, which is why the theme is part of the cache
// key: "home|night" and "home|day" are two pictures.
QIcon IconLibraryDialog::preview(const QString &name) const
{
    const QString key = name + (currentTheme() == OstrelTheme::Night ? QStringLiteral("|night") : QStringLiteral("|day"));
    auto &cache = previewCache();
    if (const auto hit = cache.constFind(key); hit != cache.constEnd())
        return QIcon(*hit);
    QPixmap pixmap(kPreviewSize, kPreviewSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QFont glyphFont(m_library.fontFamily);
    glyphFont.setPixelSize(kGlyphPixelSize);
    painter.setFont(glyphFont);
    painter.setPen(tokenColor(ColorToken::text));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, name);
    // Painting ends before the pixmap is shared with the cache and the returned icon.
    painter.end();
    cache.insert(key, pixmap);
    return QIcon(pixmap);
}

void IconLibraryDialog::refill()
{
    m_grid->clear();
    // Nothing can be listed or selected, so the pager goes and the grid stays empty.
    if (!m_library.available) {
        m_status->setText(QStringLiteral("Icon library unavailable"));
        m_pager->hide();
        return;
    }
    const QList<IconLibrary::Entry> matches = m_library.search(m_search->text(), m_category->currentData().toString());
    // Just the first fill jumps to the initial icon's page: at index 1250 it opens page 1250 / 600
    // = 2, shown as 3. Later fills keep the page the user went to.
    if (!m_firstFillDone) {
        m_firstFillDone = true;
        if (!m_initialIcon.isEmpty())
            for (qsizetype i = 0; i < matches.size(); ++i)
                if (matches.at(i).name == m_initialIcon) {
                    m_page = int(i / kPageSize);
                    break;
                }
    }
    const int total = int(matches.size());
    // Rounds up: 1500 matches give (1500 + 599) / 600 = 3 pages, while 600 or fewer, none
    // included, give one page. The page is then held within that count, since the matches may have
    // shrunk. Page 2 of those 1500 runs from 1200 up to, but not including, 1500.
    const int pages = total > kPageSize ? (total + kPageSize - 1) / kPageSize : 1;
    m_page = qBound(0, m_page, pages - 1);
    const int first = m_page * kPageSize;
    const int last = qMin(total, first + kPageSize);
    for (int i = first; i < last; ++i) {
        auto *item = new QListWidgetItem(preview(matches.at(i).name), matches.at(i).name, m_grid);
        item->setData(Qt::UserRole, matches.at(i).name);
    }
    m_status->setText(pages > 1 ? QStringLiteral("Showing %1–%2 of %3").arg(first + 1).arg(last).arg(total)
                                : QStringLiteral("%1 icons").arg(total));
    m_pager->setVisible(pages > 1);
    {
        // Lowering the maximum can change the box's value by itself. With the box at 3 and a new
        // search giving 2 pages, it would drop to 2 and its handler would move the dialog to the
        // second page instead of the first.
        const QSignalBlocker quiet(m_pageBox);
        m_pageBox->setMaximum(pages);
        m_pageBox->setValue(m_page + 1);
    }
    m_pageCount->setText(QStringLiteral("of %1").arg(pages));
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < pages);

    // The user's own choice goes before the initial icon. If this page does not hold the name, no
    // row is selected here and m_selectedIcon stays as it was.
    const QString wanted = m_selectedIcon.isEmpty() ? m_initialIcon : m_selectedIcon;
    for (int i = 0; i < m_grid->count(); ++i) {
        if (m_grid->item(i)->text() == wanted) {
            m_grid->setCurrentRow(i);
            m_grid->scrollToItem(m_grid->item(i));
            break;
        }
    }
}

} // namespace ostrel::tessan
