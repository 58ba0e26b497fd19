#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;

namespace ostrel::tessan {

class IconLibrary;

// Picks one icon by name from the icon index: a search, a category filter and
// a paged grid of glyph previews drawn for the current theme.
class IconLibraryDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 600;

    // The kit's own index unless another is given.
    explicit IconLibraryDialog(const QString &initialIcon, QWidget *parent = nullptr,
                               const IconLibrary *library = nullptr);

    QString selectedIcon() const { return m_selectedIcon; }
    int page() const { return m_page; }
    // Previews drawn so far in this process, for every theme.
    static int previewCacheSize();

private:
    void refill();
    QIcon preview(const QString &name) const;

    const IconLibrary &m_library;
    QString m_initialIcon;
    QString m_selectedIcon;
    int m_page = 0;
    bool m_firstFillDone = false;
    QLineEdit *m_search = nullptr;
    QComboBox *m_category = nullptr;
    QListWidget *m_grid = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_pager = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageCount = nullptr;
    QPushButton *m_ok = nullptr;
    QTimer *m_debounce = nullptr;
};

} // namespace ostrel::tessan
