#pragma once
// The arguments for the n-th test class of a suite that runs several in one process. QtTest
// empties a log file (-o NAME,FORMAT) at the start of each class; so the first class writes NAME
// and class n writes NAME with "-n" before its extension (under Wine a log must go to a file).
#include <QCoreApplication>
#include <algorithm>
#include <QStringList>

namespace SuiteLog {

inline QString NumberedFile(const QString &file, int n)
{
    const qsizetype folderEnd = std::max(file.lastIndexOf(u'/'), file.lastIndexOf(u'\\'));
    qsizetype dot = file.lastIndexOf(u'.');
    if (dot <= folderEnd)
        dot = file.size();
    return file.left(dot) + QStringLiteral("-%1").arg(n) + file.mid(dot);
}

inline QStringList ArgumentsForClass(int n)
{
    QStringList args = QCoreApplication::arguments();
    if (n == 0)
        return args;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) != QLatin1String("-o"))
            continue;
        const QString output = args.at(i + 1);
        const qsizetype comma = output.lastIndexOf(u',');
        const QString file = comma < 0 ? output : output.left(comma);
        if (file != QLatin1String("-"))
            args[i + 1] = NumberedFile(file, n) + (comma < 0 ? QString() : output.mid(comma));
    }
    return args;
}

} // namespace SuiteLog
