#pragma once

#include <QString>

// Where the program's data files (splash.png, icon.ico, icon.png) live.
class ResourcePath {
public:
    // The folder that holds the program comes first, so an unpackaged build
    // (which copies the resources beside its binaries) uses its own copies;
    // then the installed data folder. When neither has the file, the path in
    // the program's folder is returned, so callers only need an exists test.
    static QString _resource_path(const QString &name);
};
