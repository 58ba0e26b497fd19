#pragma once

#include <QString>

// Where the checkout and the built programs are (see support/BuildPaths.h).
QString sourceDir();
QString kestorBinary();
QString tessanBinary();
QString oculanBinary();
