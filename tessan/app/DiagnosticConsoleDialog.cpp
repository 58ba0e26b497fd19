#include "app/DiagnosticConsoleDialog.h"

#include "model/OffThread.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"
#include "ostrel/widgets/UiFactories.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QSaveFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel::tessan {

DiagnosticConsoleDialog::DiagnosticConsoleDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Diagnostic console"));
    setModal(false);
    resize(820, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("diagnosticView"));
    m_view->setReadOnly(true);
    m_view->setMaximumBlockCount(5000);
    // Long lines wrap: the console opens at the start of every line, never scrolled sideways.
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui::setRole(m_view, "code");
    layout->addWidget(m_view, 1);
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    m_autoScroll = new QCheckBox(QStringLiteral("Auto-scroll"), bar);
    m_autoScroll->setChecked(true);
    m_errorsOnly = new QCheckBox(QStringLiteral("Errors only"), bar);
    m_errorsOnly->setObjectName(QStringLiteral("errorsOnly"));
    row->addWidget(m_autoScroll);
    row->addWidget(m_errorsOnly);
    row->addStretch();
    auto *copy = new QPushButton(QStringLiteral("Copy"), bar);
    auto *saveButton = new QPushButton(QStringLiteral("Save…"), bar);
    auto *clear = new QPushButton(QStringLiteral("Clear"), bar);
    clear->setObjectName(QStringLiteral("clearButton"));
    auto *close = new QPushButton(QStringLiteral("Close"), bar);
    close->setDefault(false);
    close->setAutoDefault(false);
    for (QPushButton *b : {copy, saveButton, clear, close})
        row->addWidget(b);
    layout->addWidget(bar);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_view->toPlainText()); });
    connect(saveButton, &QPushButton::clicked, this, &DiagnosticConsoleDialog::save);
    connect(clear, &QPushButton::clicked, this, [] { DiagnosticLog::instance()->clear(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_errorsOnly, &QCheckBox::toggled, this, &DiagnosticConsoleDialog::rebuild);
    rebuild();
    connect(DiagnosticLog::instance(), &DiagnosticLog::entryAdded, this, &DiagnosticConsoleDialog::appendEntry);
    connect(DiagnosticLog::instance(), &DiagnosticLog::cleared, m_view, &QPlainTextEdit::clear);
}

QString DiagnosticConsoleDialog::shownText() const
{
    return m_view->toPlainText();
}

void DiagnosticConsoleDialog::rebuild()
{
    m_view->clear();
    for (const DiagnosticLog::Entry &e : DiagnosticLog::instance()->entries())
        appendEntry(e);
}

void DiagnosticConsoleDialog::appendEntry(const DiagnosticLog::Entry &entry)
{
    if (m_errorsOnly->isChecked() && entry.level != 2)
        return;
    const char *colour = entry.level == 1 ? ThemeColors::warning : entry.level == 2 ? ThemeColors::error : ThemeColors::text;
    // Kept as written: markup would fold the parts' double blanks, a message's own line breaks and
    // indents into single blanks, in what Copy and Save take too. A break stays inside the entry's
    // one block, so the view's bound still counts entries.
    QString text = formatDiagnosticEntry(entry).toHtmlEscaped();
    text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    m_view->appendHtml(QStringLiteral("<span style='color:%1; white-space:pre-wrap'>%2</span>").arg(QLatin1String(colour), text));
    if (m_autoScroll->isChecked())
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->minimum());
}

void DiagnosticConsoleDialog::save()
{
    // Asked without waiting; the console goes on filling while the place is chosen.
    ui::askForFile(this, ui::FileAsk::SaveFile, QStringLiteral("Save diagnostics"), QStringLiteral("ostrel-diagnostics.log"),
                   QStringLiteral("Log files (*.log *.txt)"), QStringLiteral("saveDiagnosticsPicker"),
                   [this](const QString &path) { saveTo(path); });
}

void DiagnosticConsoleDialog::saveTo(const QString &path)
{
    // The chosen place may be slow to take the file: written on a worker, through a save file so
    // a write that breaks off leaves what was there before rather than half a log.
    const QString text = m_view->toPlainText();
    runOffThread<QString>(
        this, "saving the diagnostics",
        [path, text]() -> QString {
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
                return file.errorString();
            const QByteArray bytes = text.toUtf8();
            if (file.write(bytes) != bytes.size() || !file.commit())
                return file.errorString();
            return QString();
        },
        [this, path](const QString &failure) {
            if (failure.isEmpty())
                return;
            ui::openMessage(this, QMessageBox::Warning, QStringLiteral("Save diagnostics"),
                            QStringLiteral("The diagnostics could not be saved to %1: %2")
                                .arg(QDir::toNativeSeparators(path), failure),
                            QStringLiteral("diagnosticsSaveFailed"));
        },
        [](const QString &why) { return why.isEmpty() ? QStringLiteral("unknown error") : why; });
}

} // namespace ostrel::tessan
