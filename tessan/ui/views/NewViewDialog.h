#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace ostrel::tessan {

// A page URL made from a view name: lower case, blanks as "-", only a-z, 0-9 and "-"; empty when nothing is left.
QString routeFromName(const QString &name);
// "/", then only a-z, 0-9 and "/._-".
bool isPageRoute(const QString &route);

// What a new view needs before it exists: name, root container, size, and
// whether a page shows it at a URL that follows the name until the user edits it.
class NewViewDialog : public QDialog
{
    Q_OBJECT
public:
    explicit NewViewDialog(QWidget *parent = nullptr, const QSize &projectSize = QSize(1920, 1080));

    QString viewName() const;
    QString rootType() const;
    QSize viewSize() const;
    bool createsPage() const;
    QString route() const;

    void validateRoute();

private:
    void onNameChanged(const QString &text);
    void onCreateClicked();

    QSize m_projectSize;
    QString m_previousName;
    bool m_urlEdited = false;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameMark = nullptr;
    QComboBox *m_rootType = nullptr;
    QComboBox *m_size = nullptr;
    QWidget *m_customRow = nullptr;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_height = nullptr;
    QCheckBox *m_createPage = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_urlMark = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_create = nullptr;
};

} // namespace ostrel::tessan
