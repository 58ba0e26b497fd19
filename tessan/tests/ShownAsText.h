#pragma once
// What a reader sees of a label or a tool tip: markup is drawn, so a text from outside
// must come through as the characters it is.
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

} // namespace ostrel::tessan::test
