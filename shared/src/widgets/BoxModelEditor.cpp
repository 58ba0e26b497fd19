/*
 * Edits a four-part shorthand in four fields or, when they cannot carry it, as one text.
 * setShorthand fills both forms, and boxShorthandFitsParts decides which one shows; shorthand()
 * reads that one back. m_shown and m_wholeShown keep the texts last set, and edited() goes out
 * only when a field differs from them. m_applying silences the handlers meanwhile.
 */
#include "ostrel/widgets/BoxModelEditor.h"

#include "ostrel/widgets/WholeTexts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace ostrel::tessan {

// With all four values filled, this gives the shortest form that splitBoxShorthand expands to the
// same four: 4, 8, 4, 8 becomes "4 8", and 4, 8, 2, 8 becomes "4 8 2".
QString composeBoxShorthand(const QString &t, const QString &r, const QString &b, const QString &l)
{
    if (t.isEmpty() && r.isEmpty() && b.isEmpty() && l.isEmpty())
        return QString();
    if (t == r && r == b && b == l)
        return t;
    if (t == b && r == l)
        return t + QLatin1Char(' ') + r;
    if (r == l)
        return QStringList{t, r, b}.join(QLatin1Char(' '));
    return QStringList{t, r, b, l}.join(QLatin1Char(' '));
}

// Missing parts are copied from the opposite side: "1 2 3" gives 1, 2, 3, 2. Parts after the
// fourth are dropped, so such a text must be shown whole.
std::array<QString, 4> splitBoxShorthand(const QString &text)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const QStringList parts = text.trimmed().split(ws, Qt::SkipEmptyParts);
    switch (parts.size()) {
    case 0: return {};
    case 1: return {parts[0], parts[0], parts[0], parts[0]};
    case 2: return {parts[0], parts[1], parts[0], parts[1]};
    case 3: return {parts[0], parts[1], parts[2], parts[1]};
    default: return {parts[0], parts[1], parts[2], parts[3]};
    }
}

// True when the four fields can give the text back part by part. "calc(1px + 2px)" fails on its
// parentheses and "4px / 8px" on the slash; an empty text has no parts and passes.
bool boxShorthandFitsParts(const QString &text)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9.%+\\-]+$"));
    const QStringList parts = text.trimmed().split(ws, Qt::SkipEmptyParts);
    if (parts.size() > 4)
        return false;
    // A part longer than a field keeps (a line edit's own 32767 characters) would be written back cut.
    constexpr qsizetype kFieldChars = 32767;
    for (const QString &part : parts)
        if (part.size() > kFieldChars || !token.match(part).hasMatch())
            return false;
    return true;
}

BoxModelEditor::BoxModelEditor(bool corners, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    outer->addLayout(row);
    // Both sets run clockwise in the order of the shorthand, so index 0 to 3 means the same place
    // in captions, fields and split parts.
    const QStringList captions = corners ? QStringList{QStringLiteral("TL"), QStringLiteral("TR"), QStringLiteral("BR"),
                                                       QStringLiteral("BL")}
                                         : QStringList{QStringLiteral("T"), QStringLiteral("R"), QStringLiteral("B"),
                                                       QStringLiteral("L")};
    for (int i = 0; i < 4; ++i) {
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *caption = new QLabel(captions[i], this);
        caption->setAlignment(Qt::AlignHCenter);
        m_captions[i] = caption;
        column->addWidget(caption);
        auto *field = new QLineEdit(this);
        field->setFixedWidth(48);
        field->setPlaceholderText(QStringLiteral("-"));
        column->addWidget(field);
        row->addLayout(column);
        m_fields[i] = field;
        connect(field, &QLineEdit::editingFinished, this, [this] {
            if (m_applying)
                return;
            // The first difference sends the whole shorthand once, however many fields differ.
            // Blanks around a text do not count as a change.
            for (int j = 0; j < 4; ++j) {
                if (m_fields[j]->text().trimmed() != m_shown[j]) {
                    emit edited(shorthand());
                    return;
                }
            }
        });
    }
    m_whole = new QLineEdit(this);
    m_whole->setObjectName(QStringLiteral("boxModelWhole"));
    // It holds whatever the parts cannot, of any length: a cut text would be written back.
    ui::takeTextsWhole(m_whole);
    m_whole->setToolTip(tr("The four fields cannot show this value; it is edited as one text."));
    m_whole->hide();
    row->addWidget(m_whole, 1);
    connect(m_whole, &QLineEdit::editingFinished, this, [this] {
        if (!m_applying && m_wholeMode && m_whole->text().trimmed() != m_wholeShown)
            emit edited(shorthand());
    });
}

void BoxModelEditor::showWhole(bool whole)
{
    // shorthand() goes by this flag and not by visibility, since isVisible() is false for every
    // field while the editor itself is hidden.
    m_wholeMode = whole;
    for (int i = 0; i < 4; ++i) {
        m_captions[i]->setVisible(!whole);
        m_fields[i]->setVisible(!whole);
    }
    m_whole->setVisible(whole);
}

QString BoxModelEditor::shorthand() const
{
    if (m_wholeMode)
        return m_whole->text().trimmed();
    return composeBoxShorthand(m_fields[0]->text().trimmed(), m_fields[1]->text().trimmed(),
                               m_fields[2]->text().trimmed(), m_fields[3]->text().trimmed());
}

void BoxModelEditor::setShorthand(const QString &shorthand)
{
    m_applying = true;
    const auto parts = splitBoxShorthand(shorthand);
    for (int i = 0; i < 4; ++i) {
        m_fields[i]->setText(parts[i]);
        m_shown[i] = parts[i].trimmed();
    }
    m_wholeShown = shorthand.trimmed();
    m_whole->setText(m_wholeShown);
    m_whole->setCursorPosition(0);
    showWhole(!boxShorthandFitsParts(shorthand));
    // Lowered only after showWhole: hiding a field that has the focus can end its editing, and
    // that must not pass for a user's edit.
    m_applying = false;
}

} // namespace ostrel::tessan
