/*
 * Tries Qt's Russian catalogue in each folder in turn and stops at the first that loads and
 * installs, leaving the translator to the application object.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translations {

bool InstallQtRussian(QCoreApplication &app)
{
    // Russian whatever the desktop's locale: the program speaks only Russian.
    const QString name = QStringLiteral("qtbase_ru");
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    auto *translator = new QTranslator(&app);
    for (const QString &folder : folders) {
        // One translator serves both tries; && keeps a failed load from being installed.
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
            return true;
    }
    // Its parent would otherwise hold the unused translator until exit.
    delete translator;
    qWarning("qorv: %s.qm not found in %s: Qt's own texts stay in English", qPrintable(name),
             qPrintable(folders.join(QStringLiteral(", "))));
    return false;
}

} // namespace Translations
