/*
 * Makes a list section in two calls: the header hands back its toggle, and the body takes that
 * toggle and shows or hides itself on each click. The open state is kept nowhere but in the body's
 * own visibility, and a section starts open.
 */
#include "inspector/DisclosureRows.h"

#include "inspector/InspectorStyle.h"

#include "ostrel/widgets/UiFactories.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan::inspector {

QPushButton *disclosureHeader(QWidget *parent, QVBoxLayout *into, int indent, const QString &title,
                              const QString &count, QWidget **rowOut)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(4);
    QPushButton *blank = makeInspectorButton(row);
    // Holds the 20 pixel bind column so titles line up with bindable rows; without focus, the Tab
    // key passes over it.
    blank->setFixedSize(20, 22);
    blank->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(blank);
    layout->addSpacing(indent);
    QPushButton *toggle = makeFlatIconButton(row);
    toggle->setFixedSize(16, 16);
    ui::setDisclosureIcon(toggle, true);
    layout->addWidget(toggle);
    // A pen's label or a tab's name from the project file: its characters, cut to the column.
    auto *label = new QLabel(row);
    label->setTextFormat(Qt::PlainText);
    // Has to come before the eliding below, which cuts the text to the label's current width.
    label->setFixedWidth(100);
    label->setStyleSheet(mutedTextStyle());
    label->setProperty("fullText", title);
    elideToFullText(label, Qt::ElideRight);
    layout->addWidget(label);
    if (!count.isEmpty()) {
        auto *countLabel = new QLabel(count, row);
        countLabel->setStyleSheet(mutedItalicStyle());
        layout->addWidget(countLabel);
    }
    layout->addStretch(1);
    applyInspectorRowStyle(row);
    into->addWidget(row);
    if (rowOut)
        *rowOut = row;
    return toggle;
}

QWidget *disclosureBody(QWidget *parent, QVBoxLayout *into, QPushButton *toggle)
{
    auto *body = new QWidget(parent);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    into->addWidget(body);
    // With the body as context, the connection ends when the body is destroyed. Visibility is read
    // again after the change, so the icon shows the state reached.
    QObject::connect(toggle, &QPushButton::clicked, body, [body, toggle] {
        body->setVisible(!body->isVisible());
        ui::setDisclosureIcon(toggle, body->isVisible());
    });
    return body;
}

} // namespace ostrel::tessan::inspector
