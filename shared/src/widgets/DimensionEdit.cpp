#include "ostrel/widgets/BoxModelEditor.h"
#include "ostrel/widgets/SpinEdits.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRegularExpression>

#include <utility>

namespace ostrel::tessan {

namespace {

int findUnit(const QComboBox *box, const QString &unit)
{
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(unit, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool isAuto(const QString &text) { return text.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0; }

} // namespace

DimensionEdit::DimensionEdit(QWidget *parent)
    : QWidget(parent)
    , m_number(new QDoubleSpinBox(this))
    , m_unit(new QComboBox(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_number->setRange(-9999, 9999);
    m_number->setDecimals(2);
    m_number->setKeyboardTracking(false);
    m_number->setFixedWidth(70);
    m_unit->setFixedWidth(64);
    row->addWidget(m_number);
    row->addWidget(m_unit);
    setUnits({QStringLiteral("px"), QStringLiteral("em"), QStringLiteral("rem"), QStringLiteral("%")});
    // Leaving the number without changing it is no edit: a value the field cannot show (calc(),
    // an empty one) would otherwise be written as the 0 it shows.
    followUserChanges(m_number, this, [this] { return m_applying; }, [this] { m_numberChanged = true; });
    connect(m_number, &QAbstractSpinBox::editingFinished, this, [this] {
        if (m_applying || !std::exchange(m_numberChanged, false))
            return;
        emitEdited();
    });
    connect(m_unit, &QComboBox::currentIndexChanged, this, [this] {
        applyAutoRule();
        if (!m_applying)
            emitEdited();
    });
}

void DimensionEdit::emitEdited()
{
    m_cleared = false;
    emit edited(value());
}

void DimensionEdit::setUnits(const QStringList &units)
{
    const QString remembered = m_unit->currentText();
    m_applying = true;
    m_unit->clear();
    m_unit->addItems(units);
    const int keep = m_unit->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_unit->setCurrentIndex(keep >= 0 ? keep : 0);
    m_applying = false;
}

void DimensionEdit::setValue(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(-?\\d*\\.?\\d+)\\s*([a-zA-Z%]*)\\s*$"));
    m_applying = true;
    m_numberChanged = false;
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        m_cleared = true;
        m_number->setValue(0);
    } else if (isAuto(t)) {
        m_cleared = false;
        if (const int i = findUnit(m_unit, QStringLiteral("auto")); i >= 0)
            m_unit->setCurrentIndex(i);
        m_number->setValue(0);
    } else if (const auto m = re.match(t); m.hasMatch()) {
        m_cleared = false;
        m_number->setValue(m.captured(1).toDouble());
        const QString unit = m.captured(2);
        if (const int i = findUnit(m_unit, unit); i >= 0) {
            m_unit->setCurrentIndex(i);
        } else if (!unit.isEmpty()) {
            m_unit->addItem(unit);
            m_unit->setCurrentIndex(m_unit->count() - 1);
        }
    } else {
        m_cleared = true;
        m_number->setValue(0);
    }
    m_applying = false;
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
    if (m_cleared)
        return QString();
    if (isAuto(m_unit->currentText()))
        return QStringLiteral("auto");
    QString n = QString::number(m_number->value(), 'f', 2);
    if (n.contains(QLatin1Char('.'))) {
        while (n.endsWith(QLatin1Char('0')))
            n.chop(1);
        if (n.endsWith(QLatin1Char('.')))
            n.chop(1);
    }
    return n + m_unit->currentText();
}

} // namespace ostrel::tessan
