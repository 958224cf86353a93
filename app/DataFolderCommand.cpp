/*
 * Makes sure the results folder exists, then hands it to the desktop to open. Either failure ends
 * in the same warning, with the reason and the folder's path, and in false.
 */
#include "app/DataFolderCommand.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

#include "store/ResultsFile.h"

namespace DataFolderCommand {

namespace {

void tellFailure(QWidget *parent, const QString &folder, const QString &reason)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("QORV"),
                    QStringLiteral("Не удалось открыть папку результатов\n%1\n\n%2\n\n"
                                   "Откройте эту папку в файловом менеджере вручную или обратитесь "
                                   "к администратору компьютера.")
                        .arg(QDir::toNativeSeparators(folder), reason),
                    QMessageBox::Ok, parent);
    // Blocks until the operator has answered, so Open() returns only after the message is gone.
    box.exec();
}

} // namespace

bool Open(QWidget *parent)
{
    const QString folder = Results::DataFolder();
    // Comes first, since a folder that does not exist yet could not be opened.
    if (const Results::MaybeError error = Results::EnsureFolder(folder)) {
        tellFailure(parent, folder, QStringLiteral("Причина: %1.").arg(error->reason));
        return false;
    }
    // Success means only that the desktop took the request, not that a window appeared.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        tellFailure(parent, folder, QStringLiteral("На этом компьютере не найден файловый менеджер, "
                                                   "который открывает папки."));
        return false;
    }
    return true;
}

} // namespace DataFolderCommand
