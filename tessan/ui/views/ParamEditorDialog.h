#pragma once

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace ostrel::tessan {

class KestorTagClient;

// The parameter values handed to a view shown elsewhere: a table of named
// values whose type picks the editor. The view's declared params pre-fill it.
class ParamEditorDialog : public QDialog
{
    Q_OBJECT
public:
    ParamEditorDialog(const QVariantMap &params, const QVariantMap &declared, KestorTagClient *tagClient,
                      QWidget *parent = nullptr);

    // Name to value (bool, double, text, or the object or list a row opened with); a number left
    // as it opened comes back as the number it was given. Rows without a name are left out.
    QVariantMap params() const;

    // Asked on OK (the button, Enter or accept() itself): the params a reload changed meanwhile
    // that this dialog changed too, one a line. None lets OK through; with some, OK waits on a
    // question asked without waiting: Replace runs `replacing`, then accepts; Keep editing leaves
    // the dialog up as it is.
    void setChangedMeanwhile(std::function<QString()> names, std::function<void()> replacing);
    void accept() override;

public slots:
    void onAddRow();
    void onRemoveRow();
    void validate();

private:
    // A row's type changed: a new editor for it, showing the value it held.
    void onTypeComboChanged(QComboBox *types);
    // Picks a tag for the tag path row of that button.
    void onBrowseTagClicked(QWidget *button);
    void addRow(const QString &name, const QString &type, const QVariant &value, bool json = false);
    // The row holds an object or a list as JSON text (its type left at String).
    bool holdsJson(int row) const;
    QWidget *makeEditor(const QString &type, const QVariant &value);
    int rowOfWidget(QWidget *widget, int column) const;

    QPointer<KestorTagClient> m_tagClient;
    QTableWidget *m_table = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_ok = nullptr;
    std::function<QString()> m_changedMeanwhile;
    std::function<void()> m_replacing;
};

} // namespace ostrel::tessan
