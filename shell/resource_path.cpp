#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString ResourcePath::_resource_path(const QString &name)
{
    const QString beside_program = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo::exists(beside_program))
        return beside_program;
    // Installed: share/sablewick beside the program's bin/, wherever the
    // prefix was moved to (cmake --install --prefix, a relocated package),
    // then the data folder the build was configured for.
    const QString relative = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("../share/sablewick/") + name);
    if (QFileInfo::exists(relative))
        return QDir::cleanPath(relative);
    const QString installed = QDir(QStringLiteral(SABLEWICK_DATADIR)).filePath(name);
    if (QFileInfo::exists(installed))
        return installed;
    return beside_program;
}
