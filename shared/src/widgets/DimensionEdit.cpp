/*
 * Edits one dimension as a number with a unit, or as one text when those two cannot show it.
 * setValue parses the text and picks the form; value() builds the text back from the form in use.
 * The user's changes end in emitEdited, while m_applying keeps changes made by code from being
 * sent. m_cleared tells an empty value from a real 0, since the number is set to 0 for both.
 */
#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/SpinEdits.h"
#include "ostrel/widgets/WholeTexts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRegularExpression>

#include <utility>

namespace ostrel::tessan {

namespace {

// Case is ignored, so "10PX" selects the px entry instead of adding a second one.
int findUnit(const QComboBox *box, const QString &unit)
{
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(unit, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The spin box shows the number as it is: within its range, at its decimals.
bool fitsNumber(const QDoubleSpinBox *spin, double n)
{
    // The number must survive being printed at the box's decimals: at two, 1.25 comes back equal,
    // 1.255 does not.
    return n >= spin->minimum() && n <= spin->maximum()
           && QString::number(n, 'f', spin->decimals()).toDouble() == n;
}

bool isAuto(const QString &text) { return text.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0; }

} // namespace

DimensionEdit::DimensionEdit(QWidget *parent)
    : QWidget(parent)
    , m_number(new QDoubleSpinBox(this))
    , m_unit(new QComboBox(this))
    , m_whole(new QLineEdit(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_number->setRange(-9999, 9999);
    // value() prints two decimals by itself, so this figure and that one have to change together.
    m_number->setDecimals(2);
    m_number->setKeyboardTracking(false);
    m_number->setFixedWidth(70);
    m_unit->setFixedWidth(64);
    row->addWidget(m_number);
    row->addWidget(m_unit);
    m_whole->setObjectName(QStringLiteral("dimensionWhole"));
    // It holds whatever the number and unit cannot, of any length: a cut text would be written back.
    ui::takeTextsWhole(m_whole);
    m_whole->setToolTip(tr("The number and unit cannot show this value; it is edited as one text."));
    m_whole->hide();
    row->addWidget(m_whole, 1);
    setFocusProxy(m_number);
    setUnits({QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem"), QStringLiteral("%")});
    // Leaving the number without changing it is no edit: a value the field cannot show (calc(),
    // an empty one) would otherwise be written as the 0 it shows.
    followUserChanges(m_number, this, [this] { return m_applying; }, [this] { m_numberChanged = true; });
    connect(m_number, &QAbstractSpinBox::editingFinished, this, [this] {
        // The flag is read and reset in one step, so leaving the field again without a new change
        // sends nothing.
        if (m_applying || !std::exchange(m_numberChanged, false))
            return;
        emitEdited();
    });
    connect(m_unit, &QComboBox::currentIndexChanged, this, [this] {
        // Runs for changes made by code too, so that the number field matches the unit; only the
        // signal is held back.
        applyAutoRule();
        if (!m_applying)
            emitEdited();
    });
    connect(m_whole, &QLineEdit::editingFinished, this, [this] {
        if (!m_applying && m_wholeMode && m_whole->text().trimmed() != m_wholeShown)
            emitEdited();
    });
}

void DimensionEdit::showWhole(bool whole)
{
    m_wholeMode = whole;
    m_number->setVisible(!whole);
    m_unit->setVisible(!whole);
    m_whole->setVisible(whole);
    // A hidden widget cannot take the focus, so the proxy moves with the form shown.
    setFocusProxy(whole ? static_cast<QWidget *>(m_whole) : m_number);
}

void DimensionEdit::emitEdited()
{
    // Must come before value(), which answers with an empty text while the flag is set. Picking em
    // on an empty value thus sends "0em".
    m_cleared = false;
    emit edited(value());
}

void DimensionEdit::setUnits(const QStringList &units)
{
    const QString remembered = m_unit->currentText();
    // clear() and addItems() move the current index, which would otherwise count as the user
    // picking a unit.
    m_applying = true;
    m_unit->clear();
    m_unit->addItems(units);
    const int keep = m_unit->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_unit->setCurrentIndex(keep >= 0 ? keep : 0);
    m_applying = false;
}

void DimensionEdit::setValue(const QString &text)
{
    // Takes "10px", "-3 %" and ".5"; "5." and "1e3" do not match and are shown whole.
    static const QRegularExpression re(QStringLiteral("^\\s*(-?\\d*\\.?\\d+)\\s*([a-zA-Z%]*)\\s*$"));
    m_applying = true;
    m_numberChanged = false;
    const QString t = text.trimmed();
    // Anything the number and unit would change (calc, var, auto without the unit, more decimals
    // or a larger number than the field holds) is shown whole, so picking a unit cannot write over it.
    bool whole = false;
    if (t.isEmpty()) {
        m_cleared = true;
        m_number->setValue(0);
    } else if (isAuto(t) && findUnit(m_unit, QStringLiteral("auto")) >= 0) {
        m_cleared = false;
        m_unit->setCurrentIndex(findUnit(m_unit, QStringLiteral("auto")));
        m_number->setValue(0);
    } else if (const auto m = re.match(t); m.hasMatch() && fitsNumber(m_number, m.captured(1).toDouble())) {
        m_cleared = false;
        m_number->setValue(m.captured(1).toDouble());
        const QString unit = m.captured(2);
        if (const int i = findUnit(m_unit, unit); i >= 0) {
            m_unit->setCurrentIndex(i);
        } else if (!unit.isEmpty()) {
            // A unit not in the list, such as "vh", is added so that value() can give it back; the
            // next setUnits clears it out.
            m_unit->addItem(unit);
            m_unit->setCurrentIndex(m_unit->count() - 1);
        }
    } else {
        m_cleared = false;
        whole = true;
    }
    m_wholeShown = whole ? t : QString();
    m_whole->setText(m_wholeShown);
    m_whole->setCursorPosition(0);
    showWhole(whole);
    m_applying = false;
    // Comes last because setValue(0) puts a 0 into the field that auto keeps blank, and selecting
    // the unit already selected sends no signal.
    applyAutoRule();
}

void DimensionEdit::applyAutoRule()
{
    const bool autoUnit = isAuto(m_unit->currentText());
    m_number->setEnabled(!autoUnit);
    if (autoUnit)
        m_number->clear();
}

QString DimensionEdit::value() const
{
    if (m_wholeMode)
        return m_whole->text().trimmed();
    if (m_cleared)
        return QString();
    if (isAuto(m_unit->currentText()))
        return QStringLiteral("auto");
    QString n = QString::number(m_number->value(), 'f', 2);
    if (n.contains(QLatin1Char('.'))) {
        // The loop ends at the point, so 100.00 becomes "100." and then "100", and 12.50 becomes
        // "12.5".
        while (n.endsWith(QLatin1Char('0')))
            n.chop(1);
        if (n.endsWith(QLatin1Char('.')))
            n.chop(1);
    }
    return n + m_unit->currentText();
}

} // namespace ostrel::tessan
