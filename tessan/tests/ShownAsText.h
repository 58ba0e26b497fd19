#pragma once
// What a reader sees of a label or a tool tip: markup is drawn, so a text from outside
// must come through as the characters it is.
#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QTextDocumentFragment>

namespace ostrel::tessan::test {

inline QString shownText(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    const bool markup = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return markup ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

inline QString shownText(const QLabel *label)
{
    return shownText(label->text(), label->textFormat());
}

// A button draws "&" as the mark of its mnemonic and "&&" as one "&".
inline QString shownText(const QAbstractButton *button)
{
    const QString text = button->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

} // namespace ostrel::tessan::test
