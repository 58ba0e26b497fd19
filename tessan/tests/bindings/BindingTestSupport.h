/*
 * Builds a binding dialog from JSON literals and finds its widgets by object name, so a test reads
 * as a stored record, some clicks and the result. A test passes json() output and an optional
 * DialogContext to openDialog, then reaches buttons and fields through child() and the helpers
 * built on it.
 */
#pragma once
// What the binding editor's tests share: a dialog over a stored record and the
// screen context, and ways to reach its pages' widgets.
#include "bindings/BindingManagerDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVariantMap>

#include <memory>

namespace bindingtest {

// Text that does not parse, or whose top level is not an object, gives an empty map instead of an
// error.
inline QVariantMap json(const char *text)
{
    return QJsonDocument::fromJson(text).object().toVariantMap();
}

inline QVariantList jsonList(const char *text)
{
    return QJsonDocument::fromJson(text).array().toVariantList();
}

// A test sets only the members it needs; the rest stay empty.
struct DialogContext {
    QString baseUrl;
    QString token;
    QVariantMap sessionCustom;
    QVariantMap screenCustom;
    QVariantMap screenParams;
    QVariantList components;
    QVariantList namedQueries;
    QVariantMap schemas;
};

// The dialog has no parent, so the returned pointer is its only owner. It is opened with show(),
// which returns at once and lets the test go on driving it.
inline std::unique_ptr<ostrel::tessan::BindingManagerDialog> openDialog(const QVariantMap &stored,
                                                                         const DialogContext &context = {})
{
    auto dialog = std::make_unique<ostrel::tessan::BindingManagerDialog>(
        nullptr, stored, context.baseUrl, context.token, context.sessionCustom, context.screenCustom, context.screenParams,
        context.components, context.namedQueries, context.schemas);
    dialog->show();
    return dialog;
}

// Searches the whole widget tree below the dialog and returns null when no widget has both that
// type and that name.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

inline QPushButton *applyButton(QWidget *dialog)
{
    return child<QPushButton>(dialog, "applyBindingBtn");
}

// The named widget is a container; the line edit is looked up inside it.
inline QLineEdit *tagPathLine(QWidget *dialog)
{
    return child<QWidget>(dialog, "bindingTagPathEdit")->findChild<QLineEdit *>();
}

// The type completes the button's object name: "tag" clicks bindingNav_tag. The button must exist,
// as the result is used unchecked.
inline void navigate(QWidget *dialog, const char *type)
{
    child<QAbstractButton>(dialog, (QByteArray("bindingNav_") + type).constData())->click();
}

// The transform section of a page: its "+ Add" button and its cards.
inline QWidget *page(QWidget *dialog, const char *name)
{
    return child<QWidget>(dialog, name);
}

} // namespace bindingtest
