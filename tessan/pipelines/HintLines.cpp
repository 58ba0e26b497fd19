#include "pipelines/HintLines.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QObject>
#include <QStringList>

namespace ostrel::tessan {

namespace {

// The lines the words take, each as long as fits in `room` (a word longer than that on its own).
QStringList wrapped(const QStringList &words, const QFontMetrics &metrics, int room)
{
    QStringList lines;
    QString line;
    for (const QString &word : words) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > room) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

QString evenLines(const QString &text, const QFontMetrics &metrics, int room)
{
    if (room <= 0)
        return text;
    bool fits = true;
    for (const QString &line : text.split(QLatin1Char('\n')))
        fits = fits && metrics.horizontalAdvance(line) <= room;
    if (fits)
        return text;
    const QStringList words = text.simplified().split(QLatin1Char(' '));
    const qsizetype count = wrapped(words, metrics, room).size();
    // The narrowest room that still takes no more lines evens them out.
    int low = 1;
    int high = room;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (wrapped(words, metrics, mid).size() > count)
            low = mid + 1;
        else
            high = mid;
    }
    return wrapped(words, metrics, low).join(QLatin1Char('\n'));
}

class HintLinesKeeper : public QObject
{
public:
    explicit HintLinesKeeper(QLabel *label) : QObject(label), m_label(label), m_text(label->text()) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange
                                   || event->type() == QEvent::Show || event->type() == QEvent::StyleChange)) {
            const QString shown = evenLines(m_text, m_label->fontMetrics(), m_label->contentsRect().width());
            if (shown != m_label->text()) {
                // More set lines would raise the least height the panel asks for, and with it
                // the window's on a short screen: the label keeps the least its own text asked.
                if (m_label->text() == m_text && m_label->minimumHeight() == 0)
                    m_label->setMinimumHeight(m_label->minimumSizeHint().height());
                m_label->setText(shown);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel *m_label;
    QString m_text;
};

} // namespace

void keepHintLinesEven(QLabel *label)
{
    new HintLinesKeeper(label);
}

} // namespace ostrel::tessan
