#include "report/SavFile.h"
// libreadstat is not built for Windows (see README): SPSS there reads results.sps and its data.

namespace SavFile {

bool Available() { return false; }

bool Write(const QString &, const QString &, qint64, bool, QString *error)
{
    *error = QStringLiteral("файлы .sav в этой сборке не пишутся");
    return false;
}

} // namespace SavFile
