#pragma once

#include <QStringList>
#include <QWidget>

#include <array>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;

namespace ostrel::tessan {

// CSS box shorthand of one to four values; parts in t, r, b, l order.
QString composeBoxShorthand(const QString &t, const QString &r, const QString &b, const QString &l);
std::array<QString, 4> splitBoxShorthand(const QString &text);
// Whether the four parts show the text without losing anything: at most four plain tokens, no
// function (calc, var), slash or flag whose place among the sides the parts cannot know.
bool boxShorthandFitsParts(const QString &text);

// Four sides (T R B L) or four corners (TL TR BR BL) as small text fields; a value the
// fields cannot show is shown and edited whole in one text field instead.
class BoxModelEditor : public QWidget
{
    Q_OBJECT
public:
    explicit BoxModelEditor(bool corners, QWidget *parent = nullptr);
    void setShorthand(const QString &shorthand);
    QString shorthand() const;
    QLineEdit *field(int index) const { return m_fields[index]; }
    QLineEdit *wholeField() const { return m_whole; }
    bool showsWhole() const { return m_wholeMode; }

signals:
    void edited(const QString &shorthand);

private:
    void showWhole(bool whole);

    std::array<QLineEdit *, 4> m_fields{};
    std::array<QWidget *, 4> m_captions{};
    QLineEdit *m_whole = nullptr;
    bool m_wholeMode = false;
    QString m_wholeShown;
    // What each part showed when last set: a value the four parts cannot show (a fifth part,
    // a spelling of its own) is written back only once the user has changed a part.
    std::array<QString, 4> m_shown{};
    bool m_applying = false;
};

// One CSS length: a number and a unit from a list, or "auto", or nothing. A value the number
// and unit cannot show (calc, var, a number out of range) is shown and edited whole as text.
class DimensionEdit : public QWidget
{
    Q_OBJECT
public:
    explicit DimensionEdit(QWidget *parent = nullptr);
    void setUnits(const QStringList &units);
    void setValue(const QString &text);
    QString value() const;
    QDoubleSpinBox *numberField() const { return m_number; }
    QComboBox *unitList() const { return m_unit; }
    QLineEdit *wholeField() const { return m_whole; }
    bool showsWhole() const { return m_wholeMode; }

signals:
    void edited(const QString &value);

private:
    void applyAutoRule();
    void emitEdited();
    void showWhole(bool whole);

    QDoubleSpinBox *m_number;
    QComboBox *m_unit;
    QLineEdit *m_whole;
    bool m_wholeMode = false;
    QString m_wholeShown;
    bool m_applying = false;
    bool m_cleared = true;
    // The user changed the number since it was last set.
    bool m_numberChanged = false;
};

} // namespace ostrel::tessan
