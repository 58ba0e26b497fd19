/*
 * Gathers the test classes linked into one program in a shared list of name and factory pairs,
 * filled during static initialisation and read by main to create the class named on the command
 * line.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

using TessanTestFactory = std::function<QObject *()>;

// Returned by reference to a local static made on the first call, so registrations can append
// before main in whatever order the files initialise.
QList<std::pair<QString, TessanTestFactory>> &tessanTests();

// Registers a QTest class under its own name.
#define TESSAN_TEST(Class)                                                                             \
    static const bool Class##_registered = [] {                                                        \
        tessanTests().append({QStringLiteral(#Class), [] { return static_cast<QObject *>(new Class); }}); \
        return true;                                                                                   \
    }();
