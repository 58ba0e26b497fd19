/*
 * Lets the user pick the program that scripts open in, either by path or by leaving the box empty
 * to rely on the search of PATH. Typing and browsing both end in the path field, whose change
 * signal reruns one check that enables the OK button and shows or hides the error line. The
 * setting is written only when the dialog is accepted, so cancelling leaves the stored path as it
 * was.
 */
#include "editor/ExternalEditorSetupDialog.h"

#include "editor/ExternalEditor.h"
#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/UiFactories.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::tessan {

ExternalEditorSetupDialog::ExternalEditorSetupDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Choose an External Editor"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(12, 12, 12, 12);

    auto *intro = new QLabel(tr("Tessan will write the script to a temporary .py file, open it here, and save your "
                                "changes back whenever this editor writes the file."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_detected = new QLabel(this);
    m_detected->setObjectName(QStringLiteral("detectedEditor"));
    m_detected->setWordWrap(true);
    const QString resolved = resolveExternalEditor();
    if (!resolved.isEmpty())
        m_detected->setText(tr("Tessan found %1 on your PATH. Leave the box empty to use it, or choose a different "
                               "editor below.")
                                .arg(QFileInfo(resolved).fileName()));
    // With no editor resolved the label has no text; hiding it keeps an empty row out of the
    // layout.
    m_detected->setVisible(!m_detected->text().isEmpty());
    layout->addWidget(m_detected);

    auto *row = new QHBoxLayout;
    m_path = new QLineEdit(externalEditorPath(), this);
    m_path->setObjectName(QStringLiteral("editorPath"));
    m_path->setPlaceholderText(tr("Path to an editor executable"));
    row->addWidget(m_path, 1);
    QPushButton *browseButton = ui::secondaryButton(tr("Browse…"), this);
    connect(browseButton, &QPushButton::clicked, this, &ExternalEditorSetupDialog::browse);
    row->addWidget(browseButton);
    layout->addLayout(row);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("editorError"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(tr("Use this editor"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_path, &QLineEdit::textChanged, this, &ExternalEditorSetupDialog::revalidate);
    // The field got its initial text before the signal was connected, so the first check is run by
    // hand. It uses the OK button and the error label, which must exist by now.
    revalidate();
    connect(this, &QDialog::accepted, this, &ExternalEditorSetupDialog::commit);
}

void ExternalEditorSetupDialog::browse()
{
    // Returns without waiting for a choice. The callback's setText triggers revalidate like typing
    // does, and a cancelled prompt leaves the field alone.
    chooseExecutable(this, tr("Select an editor executable"), m_path->text(),
                     [this](const QString &chosen) { m_path->setText(chosen); });
}

void ExternalEditorSetupDialog::revalidate()
{
    const QString text = m_path->text().trimmed();
    const bool isFile = !text.isEmpty() && QFileInfo(text).isFile();
    // Blank text counts as empty and passes only if some editor resolves. Other text must name an
    // existing file: a folder such as "/usr/bin" disables OK and shows the error.
    m_ok->setEnabled(text.isEmpty() ? !resolveExternalEditor().isEmpty() : isFile);
    const bool showError = !text.isEmpty() && !isFile;
    if (showError) {
        m_error->setText(tr("That path is not an existing file."));
        m_error->setStyleSheet(QStringLiteral("color: %1;").arg(tokenColor(ColorToken::error).name()));
    }
    m_error->setVisible(showError);
}

void ExternalEditorSetupDialog::commit()
{
    // An empty path makes resolveExternalEditor skip the configured editor and search PATH.
    setExternalEditorPath(m_path->text().trimmed());
}

} // namespace ostrel::tessan
