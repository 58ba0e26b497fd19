#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

using UikitTestFactory = std::function<QObject *()>;

QList<std::pair<QString, UikitTestFactory>> &uikitTests();

// Registers a QTest class under its own name.
#define UIKIT_TEST(Class)                                                                       \
    static const bool Class##_registered = [] {                                                 \
        uikitTests().append({QStringLiteral(#Class), [] { return static_cast<QObject *>(new Class); }}); \
        return true;                                                                            \
    }();
