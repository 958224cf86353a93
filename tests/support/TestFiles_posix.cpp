/*
 * Answers the tests' file questions on POSIX systems from permission bits, PATH and a child
 * process's exit code and output pipe.
 */
#include "tests/support/TestFiles.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TestFiles {

bool OwnerOnly(const QString &path)
{
    // Qt gives each class of user one hexadecimal digit, hence 0x: 0x0070 is the group, 0x0007 the
    // others.
    return (QFileInfo(path).permissions() & 0x0077) == QFile::Permissions();
}

QString HostTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString HostToolOutput(const QString &name, const QStringList &args)
{
    QProcess p;
    p.start(HostTool(name), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    return text.isNull() ? QStringLiteral("") : text; // empty, not failed
}

QString HostPath(const QString &path)
{
    return path;
}

} // namespace TestFiles
