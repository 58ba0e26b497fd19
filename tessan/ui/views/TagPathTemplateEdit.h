#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ostrel::tessan {

class KestorTagClient;

// A one-line tag path that may hold view-param placeholders ({view.params.X}):
// a menu inserts them, a button picks a real tag, and a placeholder naming a
// param the view does not declare marks the field red.
class TagPathTemplateEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TagPathTemplateEdit(QWidget *parent = nullptr);

    void setViewParams(const QStringList &names);
    void setTagClient(KestorTagClient *client);
    void setText(const QString &text);
    QString text() const;
    void setPlaceholderText(const QString &text);
    void revalidate();

signals:
    void textChanged(const QString &text);
    void edited(const QString &text);

private:
    void insertPlaceholder(const QString &name);
    void browseTags();

    QStringList m_viewParams;
    QPointer<KestorTagClient> m_tagClient;
    QLineEdit *m_edit = nullptr;
    QToolButton *m_insert = nullptr;
    QToolButton *m_browse = nullptr;
};

} // namespace ostrel::tessan
