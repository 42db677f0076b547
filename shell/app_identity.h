#pragma once

#include <QString>

// The program's identity: window title, settings store, splash and header.
inline const QString APP_NAME = QStringLiteral("Sablewick");
inline const QString ORG_NAME = QStringLiteral("Orrinvale Software");
inline const QString APP_VERSION = QStringLiteral(SABLEWICK_VERSION);
