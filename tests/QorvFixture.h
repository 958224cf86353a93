#pragma once
// The program's two windows on a recording platform, shown as start-up shows them.
#include <memory>
#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include "tests/DisplayCheck.h"
#include "tests/support/FakeServices.h"
#include "app/Startup.h"

struct QorvFixture {
    Platform::FakeServices services;
    std::unique_ptr<QorvWindows> windows;

    explicit QorvFixture(bool show = true)
    {
        PrepareApplication();
        windows = std::make_unique<QorvWindows>(services);
        if (show) {
            windows->show();
            waitUntilActive();
        }
        windows->Form1.finishBuilding(); // as start-up does right after the first frame
    }
    TForm1 &form() { return windows->Form1; }
    TAboutBox &about() { return windows->AboutBox; }

private:
    void waitUntilActive()
    {
        if (!QTest::qWaitForWindowExposed(&windows->Form1))
            qWarning("main window not exposed");
        windows->Form1.activateWindow();
        if (!QTest::qWaitForWindowActive(&windows->Form1))
            qWarning("main window not active");
    }
};

// A station's whole test through the real window: the code, the password «Станция CODE», the
// answers picked by `seed`; until its row is in the local results file.
inline void CompleteStationTest(QorvFixture &fx, const QString &code, int seed)
{
    using namespace SurveyTexts;
    TForm1 &form = fx.form();
    form.OKButtonClick();
    form.EditUser->setText(code);
    form.EditPassword->setText(QStringLiteral("Станция ") + code);
    form.BtnEnterClick();
    for (int pos = 1; pos <= ItemCount; ++pos) {
        form.ScaleButtons[pos <= ValueCount ? 1 + (pos + seed) % 9 : 1 + (pos + seed) % 6]->click();
        form.bbContinue->click();
    }
    fx.windows->Keeper.waitForRow(); // appended on the writer thread after the closing screen
}

// Leave a picture of what a person sees, for a human to look at.
inline void SaveShot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("QORV_SHOTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

template <class T = QWidget>
T *Find(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}
