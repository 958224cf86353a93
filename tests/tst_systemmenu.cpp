// The operator's commands of the system menu: «Папка результатов» opens the results folder.
#include <sys/stat.h>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include "tests/QorvFixture.h"

using namespace Survey;

namespace {

// Stands in for the desktop's file manager: remembers what it was asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TstSystemMenuCommands : public QObject {
    Q_OBJECT
    UrlCatcher catcher;
    QTemporaryDir home;
    QString dataHome;

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QVERIFY(home.isValid());
    }
    void init()
    {
        catcher.opened.clear();
        dataHome = home.path() + QStringLiteral("/data-") + QString::fromLatin1(QTest::currentTestFunction());
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void resultsFolderOpensInTheFileManager()
    {
        QorvFixture fx;
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        const QString folder = dataHome + QStringLiteral("/QORV");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0); // made on the way, owner-only
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void resultsFolderIsNotOpenedDuringATest()
    {
        QorvFixture fx;
        fx.services.choose(&fx.form(), TForm1::AboutCommand);
        QTest::mouseClick(fx.about().OKButton, Qt::LeftButton);
        fx.form().EditUser->setText(QStringLiteral("A17"));
        fx.form().EditPassword->setText(QStringLiteral("Иванов И.И."));
        fx.form().BtnEnterClick();
        QCOMPARE(fx.form().record().Tag, int(TagTesting));
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        QVERIFY(catcher.opened.isEmpty());
    }

    void folderThatCannotBeMadeIsNamedToTheOperator()
    {
        QFile blocker(dataHome);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder's parent should be
        blocker.close();
        QorvFixture fx;
        QString shown;
        QTimer::singleShot(0, [&shown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                SaveShot(box, QStringLiteral("results-folder-failure"));
                box->accept();
            }
        });
        fx.services.choose(&fx.form(), TForm1::ResultsFolderCommand);
        QVERIFY(catcher.opened.isEmpty());
        QVERIFY2(shown.contains(QStringLiteral("Не удалось открыть папку результатов")), qPrintable(shown));
        QVERIFY2(shown.contains(dataHome + QStringLiteral("/QORV")), qPrintable(shown));
    }
};

QTEST_MAIN(TstSystemMenuCommands)
#include "tst_systemmenu.moc"
