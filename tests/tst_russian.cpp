// The program speaks Russian beyond its own texts: Qt's context menus and standard buttons,
// and the command line's --help and --version of both programs.
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include "tests/QorvFixture.h"

namespace {

// The texts of a menu's actions, without accelerator marks and shortcuts.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions()) {
        if (!a->isSeparator())
            texts << a->text().section(u'\t', 0, 0).remove(u'&');
    }
    return texts;
}

// Right click as the window system sends it: the widget opens its own menu as a popup.
QStringList contextMenuOf(QWidget *w)
{
    const QPoint local = w->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, w->mapToGlobal(local));
    QCoreApplication::sendEvent(w, &event);
    QMenu *menu = nullptr;
    [&] { QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))); }();
    if (!menu)
        return {};
    QStringList texts = actionTexts(menu);
    SaveShot(menu, QStringLiteral("russian-context-menu-") + w->objectName());
    menu->close();
    return texts;
}

struct Run {
    int status = -1;
    QString out;
};

Run runProgram(const QString &path, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(path, args);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

QString binary(const char *relative)
{
    return qEnvironmentVariable("QORV_BINARY_DIR") + QLatin1Char('/') + QLatin1String(relative);
}

// Where the program keeps its results for the user the test runs as: on Windows the user's
// local application data (%LOCALAPPDATA%\QORV), elsewhere the test's own XDG_DATA_HOME/QORV.
QString dataFolderOfThisUser()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("\\QORV");
#else
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/QORV");
#endif
}

} // namespace

class TstRussian : public QObject {
    Q_OBJECT

private slots:
    void editFieldsContextMenusAreRussian()
    {
        QorvFixture fx;
        fx.services.choose(&fx.form(), TForm1::AboutCommand);
        QTest::mouseClick(fx.about().OKButton, Qt::LeftButton);
        QVERIFY(fx.form().EditUser->isVisible());
        const QStringList edit = contextMenuOf(fx.form().EditUser);
        QCOMPARE(edit, (QStringList{QStringLiteral("Отменить действие"), QStringLiteral("Повторить действие"),
                                    QStringLiteral("Вырезать"), QStringLiteral("Копировать"),
                                    QStringLiteral("Вставить"), QStringLiteral("Удалить"),
                                    QStringLiteral("Выделить всё")}));
        QCOMPARE(contextMenuOf(fx.form().EditPassword), edit);
    }

    void memoContextMenuIsRussian()
    {
        QorvFixture fx;
        QTextEdit memo(QStringLiteral("Текст"));
        memo.setObjectName(QStringLiteral("memo"));
        memo.setReadOnly(true);
        memo.selectAll();
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        const QStringList texts = contextMenuOf(memo.viewport());
        QVERIFY2(texts.contains(QStringLiteral("Копировать")) && texts.contains(QStringLiteral("Выделить всё")),
                 qPrintable(texts.join(u',')));
    }

    void standardButtonsAreRussian()
    {
        QorvFixture fx(false);
        QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
        QCOMPARE(box.button(QMessageBox::Retry)->text().remove(u'&'), QStringLiteral("Повторить"));
    }

    void helpIsRussianAndNamesTheResultsFolder()
    {
        for (const char *flag : {"--help", "-h"}) {
            const Run r = runProgram(binary("app/qorv"), {QString::fromLatin1(flag), QStringLiteral("--version")});
            QCOMPARE(r.status, 0);
            QVERIFY2(r.out.contains(QStringLiteral("Использование: qorv")), qPrintable(r.out));
            QVERIFY(r.out.contains(QStringLiteral("«Папка результатов»")));
            // The folder the program writes to, as the test's environment gives it.
            QVERIFY2(r.out.contains(dataFolderOfThisUser() + QStringLiteral("\n")), qPrintable(r.out));
        }
    }

    void versionComesFromTheBuild()
    {
        const QString version = QStringLiteral(QORV_VERSION);
        QCOMPARE(runProgram(binary("app/qorv"), {QStringLiteral("--version")}).out, QStringLiteral("qorv ") + version + u'\n');
        const Run report = runProgram(binary("report/qorv-report"), {QStringLiteral("--version")});
        QCOMPARE(report.status, 0);
        QCOMPARE(report.out, QStringLiteral("qorv-report ") + version + u'\n');
        const Run reportHelp = runProgram(binary("report/qorv-report"), {QStringLiteral("--help")});
        QVERIFY(reportHelp.out.contains(QStringLiteral("--version    версия программы")));
        QorvFixture fx(false);
        QCOMPARE(fx.about().Label1->text(), QStringLiteral(" Version ") + version);
    }

    void otherArgumentsAreIgnored()
    {
        // The window still opens: started with arguments it has never taken, it paints its
        // first frame and (asked by the start-up probe) quits normally.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORV_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
        const Run r = runProgram(binary("app/qorv"), {QStringLiteral("--foo"), QStringLiteral("file.csv"), QStringLiteral("-x")}, env);
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.out.contains(QStringLiteral("Использование")), qPrintable(r.out));
    }
};

QTEST_MAIN(TstRussian)
#include "tst_russian.moc"
