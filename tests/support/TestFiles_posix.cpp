#include "tests/support/TestFiles.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace TestFiles {

bool OwnerOnly(const QString &path)
{
    return (QFileInfo(path).permissions() & 0x0077) == QFile::Permissions();
}

QString HostTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

} // namespace TestFiles
