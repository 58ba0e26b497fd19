#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QJsonValue;

namespace ostrel::tessan {

struct ComponentChange;
struct LineDiffRow;
struct PreparedDiff;
struct ScreenDiff;

// Shows a diff of two versions: a screen's component changes as a tree, or a
// text's lines as a table, each row an item of the tree (no widget of its own).
// It only displays; closing it deletes it.
class VisualDiffDialog : public QDialog
{
    Q_OBJECT
public:
    explicit VisualDiffDialog(QWidget *parent = nullptr);

    // A new dialog filled with the diff, not yet shown.
    static VisualDiffDialog *openScreenDiff(const ScreenDiff &diff, const QString &fromLabel, const QString &toLabel,
                                            QWidget *parent);
    static VisualDiffDialog *openTextDiff(const QList<LineDiffRow> &rows, const QString &title, const QString &fromLabel,
                                          const QString &toLabel, QWidget *parent);
    // Filled with a diff made ready on another thread, which takes little time here.
    static VisualDiffDialog *openPrepared(PreparedDiff diff, const QString &fromLabel, const QString &toLabel,
                                          QWidget *parent);

    void showScreenDiff(const ScreenDiff &diff, const QString &fromLabel, const QString &toLabel);
    void showTextDiff(const QList<LineDiffRow> &rows, const QString &title, const QString &fromLabel,
                      const QString &toLabel);
    void showPrepared(PreparedDiff diff, const QString &fromLabel, const QString &toLabel);

    static QString formatDiffValue(const QJsonValue &value);
    static QString changeDetail(const ComponentChange &change);
};

} // namespace ostrel::tessan
