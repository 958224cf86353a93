#include "app/Startup.h"

#include <QApplication>

#include "app/Fonts.h"
#include "app/Translations.h"

void PrepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("QORV-Schwartz"));
    QGuiApplication::setDesktopFileName(QStringLiteral("qorv"));
    Translations::InstallQtRussian(*QCoreApplication::instance());
    Fonts::InstallSubstitutes();
}

QorvWindows::QorvWindows(Platform::Services &services)
    : Form1(services)
    , AboutBox(&Form1)
    , Keeper(Form1.session(), Form1)
{
    Form1.setAboutBox(&AboutBox);
    QObject::connect(&AboutBox, &TAboutBox::okClicked, &Form1, &TForm1::OKButtonClick);
    Keeper.recoverJournals();
}

void QorvWindows::show()
{
    Form1.showMaximized();
    Form1.activateWindow();
}
