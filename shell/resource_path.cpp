#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString ResourcePath::_resource_path(const QString &name)
{
    const QString beside_program = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo::exists(beside_program))
        return beside_program;
    const QString installed = QDir(QStringLiteral(SABLEWICK_DATADIR)).filePath(name);
    if (QFileInfo::exists(installed))
        return installed;
    return beside_program;
}
