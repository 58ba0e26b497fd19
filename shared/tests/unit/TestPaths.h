#pragma once

#include <QString>

// Where the checkout and the built programs are; kept in one object so the
// other test objects do not depend on the checkout's location.
QString sourceDir();
QString kestorBinary();
QString tessanBinary();
QString oculanBinary();
