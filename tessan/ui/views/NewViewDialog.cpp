/*
 * Asks for a new view's name, root container, size and optional page URL, and offers the answers
 * through getters once the dialog is accepted. Typing a name runs onNameChanged(), which derives
 * the URL with routeFromName() until the user edits that field. Every change of name, URL or check
 * box ends in validateRoute(), which sets the marks and enables the Create button.
 * onCreateClicked() checks the URL again before it accepts. The dialog creates nothing itself: the
 * caller reads the getters.
 */
#include "ui/views/NewViewDialog.h"

#include "ui/views/ValidityMark.h"

#include "ostrel/widgets/UiFactories.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ostrel::tessan {

namespace {

constexpr int kMarkWidth = 18;

} // namespace

// The leading slash is required, so an empty text fails and "/" alone passes. "/area-1/pump_2"
// passes, "/Area" does not, because capitals are outside the set.
bool isPageRoute(const QString &route)
{
    static const QRegularExpression rule(QStringLiteral("^/[a-z0-9/._-]*$"));
    return rule.match(route).hasMatch();
}

// The order of the steps matters. Lower case comes first, or capitals would be removed as not
// allowed. Runs of dashes are joined after the removal, which can create them: "Pump & Tank"
// becomes "pump-&-tank", then "pump--tank", then "/pump-tank". Just blanks turn into dashes; an
// underscore is dropped, so "Tank_1" gives "/tank1".
QString routeFromName(const QString &name)
{
    if (name.isEmpty())
        return {};
    static const QRegularExpression notAllowed(QStringLiteral("[^a-z0-9-]"));
    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    QString text = name.toLower();
    text.replace(QLatin1Char(' '), QLatin1Char('-'));
    text.remove(notAllowed);
    text.replace(dashes, QStringLiteral("-"));
    while (text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('-')))
        text.chop(1);
    return text.isEmpty() ? QString() : QLatin1Char('/') + text;
}

// An invalid project size, such as a default QSize, is replaced by 1920 x 1080, so the first size
// entry has real numbers to show.
NewViewDialog::NewViewDialog(QWidget *parent, const QSize &projectSize)
    : QDialog(parent)
    , m_projectSize(projectSize.isValid() ? projectSize : QSize(1920, 1080))
{
    setWindowTitle(QStringLiteral("New view"));
    setObjectName(QStringLiteral("newViewDialog"));
    setMinimumWidth(380);
    setModal(true);
    QVBoxLayout *layout = ui::dialogLayout(this);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Name"), this));
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("newViewName"));
    m_name->setPlaceholderText(QStringLiteral("View"));
    nameRow->addWidget(m_name, 1);
    m_nameMark = new QLabel(this);
    m_nameMark->setObjectName(QStringLiteral("newViewNameMark"));
    m_nameMark->setFixedWidth(kMarkWidth);
    m_nameMark->setAlignment(Qt::AlignCenter);
    ui::setState(m_nameMark, "success");
    nameRow->addWidget(m_nameMark);
    layout->addLayout(nameRow);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Root container type"), this));
    m_rootType = new QComboBox(this);
    m_rootType->setObjectName(QStringLiteral("newViewRootType"));
    m_rootType->addItem(QStringLiteral("Coordinate Container"), QStringLiteral("coordinate"));
    m_rootType->addItem(QStringLiteral("Flex Row"), QStringLiteral("flex-row"));
    m_rootType->addItem(QStringLiteral("Flex Column"), QStringLiteral("flex-column"));
    layout->addWidget(m_rootType);

    layout->addWidget(ui::sectionHeader(QStringLiteral("Size"), this));
    m_size = new QComboBox(this);
    m_size->setObjectName(QStringLiteral("newViewSizeCombo"));
    // Each entry carries its QSize as data, and viewSize() reads that, not the text. A preset
    // equal to the project's size is left out below, so no size is listed twice.
    m_size->addItem(QStringLiteral("Match project (%1 x %2)").arg(m_projectSize.width()).arg(m_projectSize.height()),
                    m_projectSize);
    for (const QSize preset : {QSize(1920, 1080), QSize(1280, 720), QSize(1024, 768)})
        if (preset != m_projectSize)
            m_size->addItem(QStringLiteral("%1 x %2").arg(preset.width()).arg(preset.height()), preset);
    // The invalid QSize marks the custom entry: both the visibility of the spin boxes and
    // viewSize() test for it.
    m_size->addItem(QStringLiteral("Custom…"), QSize());
    layout->addWidget(m_size);

    m_customRow = new QWidget(this);
    auto *customLayout = new QHBoxLayout(m_customRow);
    customLayout->setContentsMargins(0, 0, 0, 0);
    m_width = new QSpinBox(m_customRow);
    m_width->setObjectName(QStringLiteral("newViewWidth"));
    // The range is set before the value: a spin box starts out with a maximum of 99 and would cut
    // 1920 down to that.
    m_width->setRange(100, 10000);
    m_width->setSuffix(QStringLiteral(" px wide"));
    m_width->setValue(m_projectSize.width());
    m_height = new QSpinBox(m_customRow);
    m_height->setObjectName(QStringLiteral("newViewHeight"));
    m_height->setRange(100, 10000);
    m_height->setSuffix(QStringLiteral(" px high"));
    m_height->setValue(m_projectSize.height());
    customLayout->addWidget(m_width, 1);
    customLayout->addWidget(m_height, 1);
    m_customRow->hide();
    layout->addWidget(m_customRow);

    m_createPage = new QCheckBox(QStringLiteral("Create page at URL"), this);
    m_createPage->setObjectName(QStringLiteral("newViewCreatePage"));
    m_createPage->setChecked(true);
    QFont boxFont = font();
    boxFont.setPointSize(9);
    boxFont.setWeight(QFont::Medium);
    m_createPage->setFont(boxFont);
    layout->addWidget(m_createPage);

    auto *urlRow = new QHBoxLayout;
    urlRow->setSpacing(6);
    m_url = new QLineEdit(this);
    m_url->setObjectName(QStringLiteral("newViewUrl"));
    m_url->setPlaceholderText(QStringLiteral("/"));
    urlRow->addWidget(m_url, 1);
    m_urlMark = new QLabel(this);
    m_urlMark->setObjectName(QStringLiteral("newViewUrlMark"));
    m_urlMark->setFixedWidth(kMarkWidth);
    m_urlMark->setAlignment(Qt::AlignCenter);
    ui::setState(m_urlMark, "success");
    urlRow->addWidget(m_urlMark);
    layout->addLayout(urlRow);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("newViewError"));
    ui::setRole(m_error, "hint");
    ui::setState(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    auto *cancel = ui::secondaryButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("newViewCancel"));
    m_create = ui::primaryButton(QStringLiteral("Create view"), this);
    m_create->setObjectName(QStringLiteral("newViewCreate"));
    m_create->setEnabled(false);
    ui::dialogButtonRow(layout, {cancel, m_create});

    connect(m_size, &QComboBox::currentIndexChanged, this,
            [this] { m_customRow->setVisible(!m_size->currentData().toSize().isValid()); });
    connect(m_name, &QLineEdit::textChanged, this, &NewViewDialog::onNameChanged);
    // textEdited reports typing but not setText(), so a URL filled in from the name does not count
    // as the user's own.
    connect(m_url, &QLineEdit::textEdited, this, [this] {
        m_urlEdited = true;
        validateRoute();
    });
    connect(m_createPage, &QCheckBox::toggled, this, [this](bool on) {
        m_url->setVisible(on);
        m_url->setEnabled(on);
        m_urlMark->setVisible(on);
        validateRoute();
    });
    connect(m_create, &QPushButton::clicked, this, &NewViewDialog::onCreateClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the marks for the empty name and keeps Create disabled until one is typed.
    validateRoute();
}

QString NewViewDialog::viewName() const
{
    return m_name->text().trimmed();
}

QString NewViewDialog::rootType() const
{
    return m_rootType->currentData().toString();
}

// A preset's own size, or the two spin boxes when the custom entry is chosen.
QSize NewViewDialog::viewSize() const
{
    const QSize chosen = m_size->currentData().toSize();
    return chosen.isValid() ? chosen : QSize(m_width->value(), m_height->value());
}

bool NewViewDialog::createsPage() const
{
    return m_createPage->isChecked();
}

// Empty when no page is wanted, even if the hidden field still holds a URL.
QString NewViewDialog::route() const
{
    return m_createPage->isChecked() ? m_url->text().trimmed() : QString();
}

// The URL follows as long as it is still the one made from the previous name. With "Pump" and
// "/pump", typing on to "Pump 2" finds "/pump" equal to the old name's route and writes "/pump-2".
// m_previousName is replaced after that comparison, which needs the old value.
void NewViewDialog::onNameChanged(const QString &text)
{
    const QString current = m_url->text();
    const bool overwrite = !m_urlEdited && (current.isEmpty() || current == routeFromName(m_previousName.trimmed()));
    if (overwrite)
        m_url->setText(routeFromName(text.trimmed()));
    m_previousName = text;
    validateRoute();
}

// Checks the name as well as the route. Without a page the URL counts as valid whatever the field
// holds. An earlier error message is hidden, since it spoke of the text before this change.
void NewViewDialog::validateRoute()
{
    const bool nameValid = !m_name->text().trimmed().isEmpty();
    setValidityMark(m_nameMark, nameValid);
    bool urlValid = true;
    if (m_createPage->isChecked()) {
        const QString url = m_url->text().trimmed();
        urlValid = !url.isEmpty() && isPageRoute(url);
        setValidityMark(m_urlMark, urlValid);
    }
    m_create->setEnabled(nameValid && urlValid);
    m_error->hide();
}

// A refused URL leaves the dialog open with the message, which stays until the next edit runs
// validateRoute().
void NewViewDialog::onCreateClicked()
{
    if (m_createPage->isChecked() && !isPageRoute(m_url->text().trimmed())) {
        m_error->setText(QStringLiteral("Page URL must start with / and contain only lowercase letters, numbers, hyphens, "
                                        "dots, and slashes."));
        m_error->show();
        return;
    }
    m_error->hide();
    accept();
}

} // namespace ostrel::tessan
