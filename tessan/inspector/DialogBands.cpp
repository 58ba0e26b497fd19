/*
 * Builds the bands as child widgets of the given parent but puts them in no layout, so the caller
 * places them and adds its own widgets through the returned layout. Theme colours are written into
 * each sheet when the function runs, so a band built before a theme change keeps its old colours
 * until it is styled again.
 */
#include "inspector/DialogBands.h"

#include "inspector/InspectorStyle.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel::tessan::inspector {

DialogBand dialogHeader(QWidget *parent, const QString &title, const QString &subtitle, const QString &subtitleName)
{
    auto *header = new QWidget(parent);
    // The placeholders are filled by number, not by position: the gradient runs from surface (%1)
    // to fill (%3), and the bottom line takes border (%2).
    setFlagStyleSheet(header, "peDlgHeader",
                      QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %3); "
                                     "border-bottom: 1px solid %2;")
                          .arg(tokenHex(ColorToken::surface), tokenHex(ColorToken::border), tokenHex(ColorToken::fill)));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 10, 14, 10);
    headerLayout->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    auto *titleLabel = new QLabel(title, header);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 font-weight: 600; background: transparent; }")
                                  .arg(tokenHex(ColorToken::text), fontSizeStyle(4)));
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto *subtitleLabel = new QLabel(subtitle, header);
        subtitleLabel->setObjectName(subtitleName);
        // Shown letter for letter, so a subtitle with angle brackets is not read as rich text.
        subtitleLabel->setTextFormat(Qt::PlainText);
        subtitleLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 background: transparent; }")
                                         .arg(tokenHex(ColorToken::muted), fontSizeStyle(0)));
        texts->addWidget(subtitleLabel);
    }
    headerLayout->addLayout(texts);
    // The stretch takes the spare width, so a widget the caller adds later lands at the right
    // edge.
    headerLayout->addStretch(1);
    return {header, headerLayout};
}

DialogBand dialogFooter(QWidget *parent)
{
    auto *footer = new QWidget(parent);
    setFlagStyleSheet(footer, "peDlgFooter",
                      QStringLiteral("background: %1; border-top: 1px solid %2;")
                          .arg(tokenHex(ColorToken::surface), tokenHex(ColorToken::border)));
    auto *footerLayout = new QHBoxLayout(footer);
    // No stretch is added here: where the buttons sit is up to the caller.
    footerLayout->setContentsMargins(10, 8, 10, 8);
    return {footer, footerLayout};
}

QString dialogSidebarStyle()
{
    // The selected rule follows the hover rule, so a selected row under the pointer keeps its
    // accentSoft background.
    return QStringLiteral("QListWidget { background: %4; border: none; border-right: 1px solid %1; outline: none; }"
                          "QListWidget::item { border: none; padding: 0; }QListWidget::item:hover { background: %2; }"
                          "QListWidget::item:selected { background: %5; border-left: 2px solid %3; }")
        .arg(tokenHex(ColorToken::borderSubtle), tokenHex(ColorToken::fill), tokenHex(ColorToken::accent),
             tokenHex(ColorToken::bg), tokenHex(ColorToken::accentSoft));
}

} // namespace ostrel::tessan::inspector
