#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace ostrel::tessan {

class TessanBridge;

// Finds where a tag path is referenced in one screen (bindings, expressions and
// any other text) and rewrites it there, as an exact path or as a prefix.
class FindReplaceBindingsDialog : public QDialog
{
    Q_OBJECT
public:
    FindReplaceBindingsDialog(TessanBridge *bridge, const QString &screenName, QWidget *parent = nullptr);

    // A match's cell shows this much of its text: a script or expression of megabytes, laid out
    // whole, held the dialog seconds on each paint.
    static constexpr qsizetype kMaxShownCellChars = 2000;

signals:
    // The screen just before and just after one "Replace all" that changed it.
    void referencesReplaced(const QVariantMap &before, const QVariantMap &after);

public slots:
    void onFind();
    void onReplaceAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setStatus(const QString &text, bool error);
    void updateReplaceButton();
    QVariantMap screenNow() const;

    QPointer<TessanBridge> m_bridge;
    QString m_screenName;
    QLineEdit *m_find = nullptr;
    QLineEdit *m_replace = nullptr;
    QCheckBox *m_prefix = nullptr;
    QTableWidget *m_matches = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_findButton = nullptr;
    QPushButton *m_replaceButton = nullptr;
    QPushButton *m_close = nullptr;
    bool m_searchValid = false;
    // The view as the matches shown were found in it; a change to it since (a reload) leaves them stale.
    QVariantMap m_foundIn;
    bool m_replacing = false;
};

} // namespace ostrel::tessan
