/*
 * Polls every 25 ms for the active modal widget and hands each newly seen one to the next handler
 * in the queue. then() fills that queue, and press(), type(), pick() and reject() build handlers
 * for it, which run later, when their dialog is up. Since the timer also runs in the nested loop
 * of a dialog shown with exec(), a test can be blocked in such a call and still be answered. A
 * handler given a dialog of another kind warns and rejects it. unwritableFolder() stands apart and
 * works on the file system alone.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>

namespace windowtest {

ModalDriver::ModalDriver()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(25);
}

ModalDriver &ModalDriver::then(Handler handler)
{
    m_handlers << std::move(handler);
    return *this;
}

void ModalDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        // The clock covers one unbroken stretch: as soon as no modal is visible it is cleared, so
        // two short waits do not add up to the 15 seconds.
        m_unanswered.invalidate();
        return;
    }
    // A dialog can stay up for several ticks after its handler ran; comparing with m_last keeps it
    // from using up a second handler. m_last is a QPointer and turns null when the dialog is
    // deleted, so a later dialog at the same address still counts as new.
    if (modal == m_last || m_handlers.isEmpty()) {
        // A dialog nobody answers would hold the test until its time-out: say which, and close it.
        if (!m_unanswered.isValid()) {
            m_unanswered.start();
        } else if (m_unanswered.elapsed() > 15000) {
            qWarning("unanswered %s \"%s\": %s", modal->metaObject()->className(), qPrintable(modal->windowTitle()),
                     qobject_cast<QMessageBox *>(modal) ? qPrintable(qobject_cast<QMessageBox *>(modal)->text()) : "");
            m_unanswered.invalidate();
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
        return;
    }
    m_unanswered.invalidate();
    qInfo("answering %s \"%s\"", modal->metaObject()->className(), qPrintable(modal->windowTitle()));
    m_last = modal;
    loopLevels << QThread::currentThread()->loopLevel();
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
    // Off the queue before it runs: drained() is already true while the last handler is at work.
    const Handler handler = m_handlers.takeFirst();
    handler(modal);
}

ModalDriver::Handler ModalDriver::press(const QString &button)
{
    return [button](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            qWarning("expected a message box, found %s", widget->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(widget))
                dialog->reject();
            return;
        }
        // The mnemonic mark is dropped before comparing, so "Save" finds a button labelled
        // "&Save".
        for (QAbstractButton *candidate : box->buttons())
            if (!button.isEmpty() && candidate->text().remove(QLatin1Char('&')) == button) {
                candidate->click();
                return;
            }
        if (!button.isEmpty())
            qWarning("no button %s", qPrintable(button));
        // Also reached when the named button was not found, so the box is closed either way; a box
        // without an escape button is rejected.
        if (QAbstractButton *escape = box->escapeButton())
            escape->click();
        else
            box->reject();
    };
}

ModalDriver::Handler ModalDriver::type(const QString &text)
{
    return [text](QWidget *widget) {
        if (auto *input = qobject_cast<QInputDialog *>(widget)) {
            input->setTextValue(text);
            input->accept();
            return;
        }
        qWarning("expected an input dialog, found %s", widget->metaObject()->className());
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
    };
}

ModalDriver::Handler ModalDriver::pick(const QString &path)
{
    return [path](QWidget *widget) {
        if (auto *files = qobject_cast<QFileDialog *>(widget)) {
            // Typed as a user would: the dialog takes a whole path. It is shown the path's folder
            // first: its completion also selects a file of the same name in the folder it shows,
            // once that listing is in, and two files come back where one was typed.
            if (const QFileInfo where(path); where.absoluteDir().exists())
                files->setDirectory(where.absolutePath());
            if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            else
                files->selectFile(path);
            // Queued, so the dialog is accepted from the event loop after this handler has
            // returned, with the folder and name already set.
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            return;
        }
        qWarning("expected a file dialog, found %s", widget->metaObject()->className());
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
    };
}

ModalDriver::Handler ModalDriver::reject()
{
    return [](QWidget *widget) {
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
    };
}

QString unwritableFolder(const QString &scratch)
{
    const QString folder = scratch + QStringLiteral("/read-only");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Tries to create a file instead of reading the mode bits, because root may write in spite of
    // them. A probe that could be created is removed again.
    const auto refusesWrites = [](const QString &dir) {
        QFile probe(dir + QStringLiteral("/.probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.close();
        probe.remove();
        return false;
    };
    if (refusesWrites(folder))
        return folder;
    if (refusesWrites(QStringLiteral("/sys")))
        return QStringLiteral("/sys");
    return {};
}

} // namespace windowtest
