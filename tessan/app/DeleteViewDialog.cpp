/*
 * Builds a modal question out of widgets made in the constructor: the elided view name, the list
 * of places that refer to it, and a combo box of replacement views. The dialog changes nothing in
 * the project itself. The caller learns the outcome from the accept or reject result, and after an
 * accept reads the chosen replacement through retarget().
 */
#include "app/DeleteViewDialog.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/widgets/UiFactories.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace ostrel::tessan {

namespace {

// View names come from the project, imported ones too: a long name must not push the dialog
// past the screen, where a word cannot wrap.
constexpr int kShownNameChars = 60;
constexpr int kTargetChars = 32;

} // namespace

DeleteViewDialog::DeleteViewDialog(const QString &name, const QStringList &references, const QStringList &otherViews,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("deleteViewDialog"));
    setWindowTitle(tr("Delete view"));
    auto *layout = ui::dialogLayout(this);
    m_intro = new QLabel(this);
    m_intro->setObjectName(QStringLiteral("deleteViewIntro"));
    m_intro->setTextFormat(Qt::PlainText);
    m_intro->setWordWrap(true);
    // The limit is a pixel width, 60 average characters of the label's own font, so wide letters
    // are cut sooner. Eliding in the middle keeps both ends of the name readable, and the tooltip
    // carries it uncut.
    const QFontMetrics metrics(m_intro->font());
    const QString shownName = metrics.elidedText(kestornet::shownTypedValue(name), Qt::ElideMiddle,
                                                 kShownNameChars * metrics.averageCharWidth());
    m_intro->setText(tr("\"%1\" is still referenced in %n place(s):", nullptr, int(references.size())).arg(shownName));
    m_intro->setToolTip(ui::plainToolTip(kestornet::shownTypedValue(name)));
    layout->addWidget(m_intro);
    auto *list = new QListWidget(this);
    list->setObjectName(QStringLiteral("deleteViewReferences"));
    list->addItems(references);
    // Grows with the list up to a ceiling, beyond which it scrolls: 3 references allow 94 pixels,
    // 10 would need 248 and get 240.
    list->setMaximumHeight(qMin(240, 28 + 22 * int(references.size())));
    layout->addWidget(list);
    auto *form = new QFormLayout;
    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("deleteViewRetarget"));
    m_target->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_target->setMinimumContentsLength(kTargetChars);
    // Added first, so it is the current choice until the user picks another; its empty data is
    // what retarget() returns for removal.
    m_target->addItem(tr("Nothing — remove the references"), QString());
    for (const QString &other : otherViews)
        m_target->addItem(other, other);
    form->addRow(tr("&Point them at:"), m_target);
    layout->addLayout(form);
    QPushButton *cancel = ui::secondaryButton(tr("Cancel"), this);
    QPushButton *remove = ui::dangerButton(tr("Delete view"), this);
    remove->setObjectName(QStringLiteral("deleteViewConfirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &QDialog::accept);
    ui::dialogButtonRow(layout, {cancel, remove});
    cancel->setDefault(true);
    m_target->setFocus();
}

QString DeleteViewDialog::retarget() const
{
    // Reads the data, not the translated label. It returns the current choice after Cancel too, so
    // check the dialog's result first.
    return m_target->currentData().toString();
}

} // namespace ostrel::tessan
