#include "TestRegistry.h"

QList<std::pair<QString, UikitTestFactory>> &uikitTests()
{
    static QList<std::pair<QString, UikitTestFactory>> tests;
    return tests;
}
