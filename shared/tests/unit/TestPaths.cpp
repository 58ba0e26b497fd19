#include "TestPaths.h"

QString sourceDir() { return QStringLiteral(OSTREL_SOURCE_DIR); }
QString kestorBinary() { return QStringLiteral(OSTREL_KESTOR_BIN); }
QString tessanBinary() { return QStringLiteral(OSTREL_TESSAN_BIN); }
QString oculanBinary() { return QStringLiteral(OSTREL_OCULAN_BIN); }
