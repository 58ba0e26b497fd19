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
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel::tessan {

namespace {
// What the view keeps; more arriving between two turns of the GUI thread would drop off its top.
constexpr int kViewLines = 5000;
// Markup handed to the view at once; an entry adds at most about 100 K on top.
constexpr qsizetype kPartChars = 1024 * 1024;
} // namespace

// Entries logged on other threads wait here until the GUI thread shows them, at most as many as
// the view keeps, and one call is posted for them all: a thread logging in a loop would otherwise
// post one call per entry, each pinning its entry in the event queue until the console drew it.
struct DiagnosticConsoleDialog::Pending
{
    QMutex mutex;
    QList<DiagnosticLog::Entry> entries;
    bool asked = false;
    bool errorsOnly = false;
    // Set while the console lives, cleared first by its end.
    DiagnosticConsoleDialog *console = nullptr;
    QThread *guiThread = nullptr;
};

DiagnosticConsoleDialog::DiagnosticConsoleDialog(QWidget *parent)
    : QDialog(parent)
    , m_pending(std::make_shared<Pending>())
{
    m_pending->console = this;
    m_pending->guiThread = thread();
    setWindowTitle(QStringLiteral("Diagnostic console"));
    setModal(false);
    resize(820, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("diagnosticView"));
    m_view->setReadOnly(true);
    m_view->setMaximumBlockCount(kViewLines);
    // Long lines wrap: the console opens at the start of every line, never scrolled sideways.
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui::setRole(m_view, "code");
    layout->addWidget(m_view, 1);
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    m_autoScroll = new QCheckBox(QStringLiteral("Auto-scroll"), bar);
    m_autoScroll->setObjectName(QStringLiteral("autoScroll"));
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
    connect(m_errorsOnly, &QCheckBox::toggled, this, [this](bool on) {
        {
            const QMutexLocker lock(&m_pending->mutex);
            m_pending->errorsOnly = on;
        }
        rebuild();
    });
    rebuild();
    // Run on the logging thread; the log lives to the process's end, and the console's end cuts it.
    m_fromLog = connect(
        DiagnosticLog::instance(), &DiagnosticLog::entryAdded, DiagnosticLog::instance(),
        [pending = m_pending](const DiagnosticLog::Entry &entry) {
            QMutexLocker lock(&pending->mutex);
            if (!pending->console)
                return;
            if (QThread::currentThread() == pending->guiThread) {
                DiagnosticConsoleDialog *console = pending->console;
                lock.unlock();
                // Behind whatever other threads logged before it.
                console->showPending();
                console->appendEntries({entry});
                return;
            }
            if (pending->errorsOnly && entry.level != 2)
                return;
            pending->entries.append(entry);
            if (pending->entries.size() > kViewLines)
                pending->entries.removeFirst();
            if (!pending->asked) {
                pending->asked = true;
                QMetaObject::invokeMethod(pending->console, &DiagnosticConsoleDialog::showPending, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    connect(DiagnosticLog::instance(), &DiagnosticLog::cleared, this, [this] {
        {
            const QMutexLocker lock(&m_pending->mutex);
            m_pending->entries.clear();
        }
        m_view->clear();
    });
}

DiagnosticConsoleDialog::~DiagnosticConsoleDialog()
{
    disconnect(m_fromLog);
    const QMutexLocker lock(&m_pending->mutex);
    m_pending->console = nullptr;
    m_pending->entries.clear();
}

QString DiagnosticConsoleDialog::shownText() const
{
    return m_view->toPlainText();
}

void DiagnosticConsoleDialog::rebuild()
{
    {
        // The log holds them already.
        const QMutexLocker lock(&m_pending->mutex);
        m_pending->entries.clear();
    }
    m_view->clear();
    appendEntries(DiagnosticLog::instance()->entries());
}

void DiagnosticConsoleDialog::appendEntries(const QList<DiagnosticLog::Entry> &entries)
{
    // One paragraph per entry, appended in parts: the view lays itself out once per part, and a
    // part stays small however much escaping grows the entries (a quote becomes six characters).
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool follow = m_autoScroll->isChecked();
    int topNumber = 0;
    int linesIntoTop = 0;
    int blocksBefore = -1;
    QString html;
    const auto appendPart = [&] {
        if (html.isEmpty())
            return;
        if (!follow && blocksBefore < 0) {
            const QTextBlock top = m_view->cursorForPosition(QPoint(0, 0)).block();
            topNumber = top.blockNumber();
            linesIntoTop = bar->value() - top.firstLineNumber();
            blocksBefore = m_view->blockCount();
        }
        m_view->appendHtml(html);
        html.clear();
    };
    int shown = 0;
    for (const DiagnosticLog::Entry &entry : entries) {
        if (m_errorsOnly->isChecked() && entry.level != 2)
            continue;
        const char *colour = entry.level == 1 ? ThemeColors::warning : entry.level == 2 ? ThemeColors::error : ThemeColors::text;
        // Kept as written: markup would fold the parts' double blanks, a message's own line breaks and
        // indents into single blanks, in what Copy and Save take too. A break stays inside the entry's
        // one block, so the view's bound still counts entries: what would start a paragraph there
        // (a lone carriage return, a paragraph separator, a frame mark) breaks the line instead.
        QString text = formatDiagnosticEntry(entry).toHtmlEscaped();
        text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
        for (const char16_t paragraph : {u'\n', u'\r', u'\u2029', u'\uFDD0', u'\uFDD1'})
            text.replace(QChar(paragraph), QLatin1String("<br>"));
        ++shown;
        html += QStringLiteral("<p><span style='color:%1; white-space:pre-wrap'>%2</span></p>").arg(QLatin1String(colour), text);
        if (html.size() >= kPartChars)
            appendPart();
    }
    appendPart();
    if (shown == 0)
        return;
    if (follow) {
        bar->setValue(bar->maximum());
    } else {
        // The view follows new lines on its own once it is at the bottom, and a full view drops
        // its oldest lines above the ones being read: both would move them away.
        const int dropped = std::max(0, blocksBefore + shown - m_view->blockCount());
        const QTextBlock kept = m_view->document()->findBlockByNumber(std::max(0, topNumber - dropped));
        bar->setValue(kept.firstLineNumber() + (topNumber >= dropped ? linesIntoTop : 0));
    }
    m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->minimum());
}

void DiagnosticConsoleDialog::showPending()
{
    QList<DiagnosticLog::Entry> batch;
    {
        const QMutexLocker lock(&m_pending->mutex);
        batch.swap(m_pending->entries);
        m_pending->asked = false;
    }
    appendEntries(batch);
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
