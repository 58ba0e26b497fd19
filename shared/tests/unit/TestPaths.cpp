#include "TestPaths.h"

#include "support/BuildPaths.h"

QString sourceDir() { return QString::fromStdString(ostrel::test::sourceDir()); }
QString kestorBinary() { return QString::fromStdString(ostrel::test::kestorBinary()); }
QString tessanBinary() { return QString::fromStdString(ostrel::test::tessanBinary()); }
QString oculanBinary() { return QString::fromStdString(ostrel::test::oculanBinary()); }
