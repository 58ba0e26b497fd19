#include "ScriptingTestSupport.h"

#include <QDir>
#include <QTextStream>

namespace scriptingtest {

RenameSavingEditor::RenameSavingEditor(const QStringList &saves)
{
    if (!m_dir.isValid())
        return;
    const QString log = m_dir.path();
    QString script = QStringLiteral("#!/bin/sh\nf=\"$1\"\nd=$(dirname \"$f\")\necho \"$f\" >> '%1/opened'\n").arg(log);
    for (int i = 0; i < saves.size(); ++i) {
        QFile text(QDir(log).filePath(QStringLiteral("save%1.txt").arg(i)));
        if (!text.open(QIODevice::WriteOnly))
            return;
        text.write(saves.at(i).toUtf8());
        text.close();
        // A stand-in for a person: it saves when the test lets it.
        script += QStringLiteral("while [ ! -e '%1/go%2' ]; do sleep 0.02; done\n"
                                 "cp '%1/save%2.txt' \"$d/.save%2\" && mv \"$d/.save%2\" \"$f\"\n")
                      .arg(log)
                      .arg(i);
    }
    const QString path = QDir(log).filePath(QStringLiteral("editor.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_program = path;
}

QStringList RenameSavingEditor::openedFiles() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("opened")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void RenameSavingEditor::go(int save) const
{
    QFile marker(QDir(m_dir.path()).filePath(QStringLiteral("go%1").arg(save)));
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
}

} // namespace scriptingtest
