#include "report/PdfFonts.h"

#include <QDir>
#include <QFontDatabase>

#include <windows.h>
#include <shlobj.h>

namespace PdfFonts {

namespace {

QString systemFontsFolder()
{
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
}

} // namespace

// The off-screen database on Windows reads one folder of font files, else none at all (every
// glyph a box): the system's Fonts folder, unless the environment names another.
void PrepareDatabase()
{
    if (qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
        return;
    const QString folder = systemFontsFolder();
    if (!folder.isEmpty())
        qputenv("QT_QPA_FONTDIR", folder.toLocal8Bit()); // read back through the ANSI code page
}

void AddOwn()
{
    for (const char *face : {"Regular", "Bold", "Italic"})
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/LiberationSans-%1.ttf").arg(QLatin1String(face)));
}

} // namespace PdfFonts
