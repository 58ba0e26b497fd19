#include "ondira/AnswerLabel.h"

#include <QEvent>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace ostrel::tessan::ondira {

namespace {

// The last stretch of a streamed text stays open: the chunk after it may join its last word.
constexpr qsizetype kOpenTail = 256;
// Looked at past a place a line may break, so that what follows decides it as in the whole text.
constexpr qsizetype kBreakContext = 64;

} // namespace

AnswerLabel::AnswerLabel(QWidget *parent)
    : QLabel(parent)
{
}

AnswerLabel::Layout AnswerLabel::currentLayout() const
{
    return {textFormat(), wordWrap(), indent(), margin(), alignment(), textInteractionFlags()};
}

void AnswerLabel::forgetMeasures() const
{
    m_heights.clear();
    m_heightsText.clear();
    m_settled.clear();
    m_settledNarrowest = 0;
    m_narrowestText.clear();
    m_narrowest = 0;
}

int AnswerLabel::heightForWidth(int width) const
{
    // Shares the text's data while it stays: comparing is one look when nothing changed. The
    // label's own settings lay the same text out otherwise, so they are kept with it.
    const Layout layout = currentLayout();
    if (text() != m_heightsText || layout != m_heightsLayout) {
        m_heightsText = text();
        m_heightsLayout = layout;
        m_heights.clear();
    }
    if (const auto known = m_heights.constFind(width); known != m_heights.cend())
        return *known;
    // A handful of widths are asked for; more is the width being dragged.
    if (m_heights.size() >= 8)
        m_heights.clear();
    const int height = QLabel::heightForWidth(width);
    m_heights.insert(width, height);
    return height;
}

int AnswerLabel::measuredNarrowest(const QString &chunk) const
{
    if (!m_measure) {
        m_measure = new QLabel(const_cast<AnswerLabel *>(this));
        m_measure->setObjectName(QStringLiteral("ondiraAnswerMeasure"));
        m_measure->hide();
    }
    m_measure->setTextFormat(textFormat());
    m_measure->setWordWrap(wordWrap());
    m_measure->setFont(font());
    m_measure->setContentsMargins(contentsMargins());
    m_measure->setMargin(margin());
    m_measure->setIndent(indent());
    m_measure->setAlignment(alignment());
    // A selectable label lays out through its document, not through font metrics.
    m_measure->setTextInteractionFlags(textInteractionFlags());
    m_measure->setText(chunk);
    return m_measure->minimumSizeHint().width();
}

int AnswerLabel::narrowestWidth() const
{
    const QString whole = text();
    const Layout layout = currentLayout();
    if (whole == m_narrowestText && layout == m_narrowestLayout)
        return m_narrowest;
    if (layout != m_narrowestLayout) {
        m_settled.clear();
        m_settledNarrowest = 0;
        m_narrowestLayout = layout;
    }
    if (!whole.startsWith(m_settled)) {
        m_settled.clear();
        m_settledNarrowest = 0;
    }
    // Settled up to a place a line may break, well before the end: a run is measured whole once
    // the text went past it.
    const qsizetype from = m_settled.size();
    qsizetype cut = from;
    if (whole.size() - from > kOpenTail + kBreakContext) {
        const qsizetype last = whole.size() - kOpenTail;
        const qsizetype newline = whole.lastIndexOf(QLatin1Char('\n'), last);
        if (newline >= from) {
            cut = newline + 1;
        } else {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Line, whole.constData() + from,
                                       last + kBreakContext - from);
            finder.setPosition(last - from);
            if (!finder.isAtBoundary())
                finder.toPreviousBoundary();
            if (finder.position() > 0)
                cut = from + finder.position();
        }
    }
    if (cut > from) {
        m_settledNarrowest = std::max(m_settledNarrowest, measuredNarrowest(whole.mid(from, cut - from)));
        m_settled = whole.left(cut);
    }
    m_narrowest = std::max(m_settledNarrowest, measuredNarrowest(whole.mid(cut)));
    m_narrowestText = whole;
    return m_narrowest;
}

// Cut into chunks, rich text would lose its markup's meaning: only plain text is measured so.
bool AnswerLabel::measuresInChunks() const
{
    return wordWrap() && textFormat() == Qt::PlainText && !text().isEmpty();
}

QSize AnswerLabel::minimumSizeHint() const
{
    if (!measuresInChunks())
        return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    return {narrowestWidth(), fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize AnswerLabel::sizeHint() const
{
    if (!measuresInChunks())
        return QLabel::sizeHint();
    // As wide as it is (the transcript gives every card its whole width), as high as that takes.
    const int width = std::max(this->width(), narrowestWidth());
    return {width, heightForWidth(width)};
}

void AnswerLabel::changeEvent(QEvent *event)
{
    // The same text in another font or style measures otherwise.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
        forgetMeasures();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

} // namespace ostrel::tessan::ondira
