#pragma once
// The label an answer streams into. On every change the layouts above a wrapped label ask its
// height for several widths (with and without the scroll bar) and its size hints, and a plain
// QLabel lays its whole text out again for each, its narrowest width one line per word: seconds
// a refresh for a long answer in a script written without spaces. Here each width is laid out
// once per text, the narrowest width is found from the text that came since, and the preferred
// size, which no layout of the transcript shows, is taken from the width the label has.
#include <QHash>
#include <QLabel>

namespace ostrel::tessan::ondira {

class AnswerLabel : public QLabel
{
public:
    explicit AnswerLabel(QWidget *parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    // The narrowest the text can be wrapped to: its widest unbreakable run, with the margins.
    int narrowestWidth() const;
    int measuredNarrowest(const QString &chunk) const;
    bool measuresInChunks() const;
    void forgetMeasures() const;

    // What besides the text and font changes how the text lays out.
    struct Layout
    {
        Qt::TextFormat format = Qt::AutoText;
        bool wrap = false;
        int indent = -1;
        int margin = 0;
        Qt::Alignment alignment;
        Qt::TextInteractionFlags interaction;
        bool operator==(const Layout &) const = default;
    };
    Layout currentLayout() const;

    mutable QString m_heightsText;
    mutable Layout m_heightsLayout;
    mutable QHash<int, int> m_heights;
    // The start of the text whose narrowest width is settled: later chunks do not change it.
    mutable QString m_settled;
    mutable int m_settledNarrowest = 0;
    mutable QString m_narrowestText;
    mutable Layout m_narrowestLayout;
    mutable int m_narrowest = 0;
    // Measures chunks as this label would, never shown.
    mutable QLabel *m_measure = nullptr;
};

} // namespace ostrel::tessan::ondira
