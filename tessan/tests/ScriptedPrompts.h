#pragma once
// Answers the record dialogs, message boxes and text prompts of the designer's
// editors at once, in the order a test scripts them, and keeps what they said.
// No nested event loop runs: each dialog is filled and its buttons pressed while
// the code under test waits for its result.
#include "ostrel/widgets/ModalPrompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QSpinBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tessantest {

class ScriptedPrompts : public ostrel::tessan::ui::PromptDriver
{
public:
    using DialogStep = std::function<void(QDialog *)>;

    ScriptedPrompts() { ostrel::tessan::ui::setPromptDriver(this); }
    ~ScriptedPrompts() override { ostrel::tessan::ui::setPromptDriver(nullptr); }

    // Each dialog takes the next step; a dialog without one is cancelled.
    ScriptedPrompts &then(DialogStep step)
    {
        m_steps << std::move(step);
        return *this;
    }
    // The next message boxes' answers; without one a box takes its default button, else OK.
    ScriptedPrompts &answer(QMessageBox::StandardButton button)
    {
        m_answers << button;
        return *this;
    }
    // The next text prompts' answers; nothing stands for Cancel.
    ScriptedPrompts &typeText(std::optional<QString> text)
    {
        m_texts << std::move(text);
        return *this;
    }
    bool drained() const { return m_steps.isEmpty() && m_answers.isEmpty() && m_texts.isEmpty(); }

    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    QList<Message> messages;
    QStringList dialogsRun;
    // "title|label|proposed text" of every text prompt.
    QStringList textPrompts;

    QStringList messageTitles() const
    {
        QStringList out;
        for (const Message &m : messages)
            out << m.title;
        return out;
    }

    int runDialog(QDialog *dialog) override
    {
        dialogsRun << dialog->objectName();
        if (m_steps.isEmpty())
            return QDialog::Rejected;
        const DialogStep step = m_steps.takeFirst();
        step(dialog);
        return dialog->result();
    }

    QMessageBox::StandardButton answerMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        messages.append({icon, title, text});
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
    }

    std::optional<QString> answerText(const QString &title, const QString &label, const QString &text) override
    {
        textPrompts << title + QLatin1Char('|') + label + QLatin1Char('|') + text;
        if (m_texts.isEmpty())
            return std::nullopt;
        return m_texts.takeFirst();
    }

private:
    QList<DialogStep> m_steps;
    QList<QMessageBox::StandardButton> m_answers;
    QList<std::optional<QString>> m_texts;
};

template <typename T>
T *widgetIn(QWidget *dialog, const QString &name)
{
    T *found = dialog->findChild<T *>(name);
    if (!found)
        throw std::runtime_error(("no widget " + name + " in " + dialog->objectName()).toStdString());
    return found;
}

inline void typeInto(QWidget *dialog, const QString &name, const QString &text)
{
    QLineEdit *edit = widgetIn<QLineEdit>(dialog, name);
    edit->setText(text);
}

inline void tick(QWidget *dialog, const QString &name, bool on = true)
{
    widgetIn<QCheckBox>(dialog, name)->setChecked(on);
}

inline void press(QWidget *dialog, const QString &name)
{
    widgetIn<QAbstractButton>(dialog, name)->click();
}

} // namespace tessantest
