// qorv-desk on Windows (under Wine, on the windows platform): it lists the PC's own results and
// the lab's share from the settings, exports for analysis into a folder whose name the ANSI code
// page cannot spell, and prints through Windows' own print dialog and spooler to a real printer
// (tests/scripts/with-cups.sh: Wine's spooler hands the job to a CUPS server of the test's own,
// whose file device keeps what the printer would have received).
#include <QtTest>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include "desk/DeskWindow.h"
#include "report/PdfFonts.h"
#include "store/Csv.h"
#include "store/ResultsFile.h"
#include "store/Settings.h"
#include "tests/report_fixture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

namespace {

using Fixture::readAll;
using Fixture::stationFile;
using Fixture::writeAll;

// A row of the program's own file for made-up test n.
QStringList row(const QString &code, const QString &name, int n, const QString &station, int day)
{
    return Fixture::stationRow(code, name, Fixture::testId(n), station, day);
}

void shot(const QPixmap &picture, const QString &name)
{
    const QString dir = qEnvironmentVariable("QORV_SHOTS_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        picture.save(dir + u'/' + name);
}

// A visible dialog of Windows' own (class #32770) that this process shows, or none.
HWND nativeDialog()
{
    struct Found {
        HWND window = nullptr;
    } found;
    EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (process == GetCurrentProcessId() && IsWindowVisible(w) && wcscmp(cls, L"#32770") == 0) {
                reinterpret_cast<Found *>(param)->window = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// Clicks a button (IDOK, IDCANCEL) of the print dialog once it shows. The dialog's own modal loop
// dispatches the thread's messages, Qt's timers among them: the test goes on inside it.
class DialogButton : public QObject {
public:
    DialogButton(int button, const QString &shotName) : m_button(button), m_shot(shotName)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogButton::look);
        m_timer.start(100);
    }
    QString title() const { return m_title; }
    bool pressed() const { return m_pressed; }

private:
    void look()
    {
        const HWND dialog = nativeDialog();
        if (!dialog) {
            // A window of Qt's own instead (a message in place of the dialog): named, closed.
            if (QWidget *modal = QApplication::activeModalWidget()) {
                m_timer.stop();
                m_title = QStringLiteral("not Windows' dialog: ") + modal->windowTitle();
                modal->close();
            }
            return;
        }
        m_timer.stop();
        wchar_t text[128] = {};
        GetWindowTextW(dialog, text, 128);
        m_title = QString::fromWCharArray(text);
        shot(QGuiApplication::primaryScreen()->grabWindow(0), m_shot);
        const HWND button = GetDlgItem(dialog, m_button);
        m_pressed = button != nullptr;
        if (button)
            SendMessageW(button, BM_CLICK, 0, 0);
        else
            EndDialog(dialog, IDCANCEL); // never leave the test hanging in the dialog
    }

    QTimer m_timer;
    int m_button;
    QString m_shot;
    QString m_title;
    bool m_pressed = false;
};

} // namespace

class DeskWindowsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_shared;

    void waitForLoad(Desk::DeskWindow &w)
    {
        QSignalSpy done(&w, &Desk::DeskWindow::loadFinished);
        w.reload();
        QVERIFY(done.count() > 0 || done.wait(30000));
    }
    int rowOf(Desk::DeskWindow &w, const QString &code)
    {
        for (int r = 0; r < w.filter()->rowCount(); ++r)
            if (w.filter()->index(r, Desk::TestModel::Code).data().toString() == code)
                return r;
        return -1;
    }
    void select(Desk::DeskWindow &w, const QVector<int> &rows)
    {
        auto *list = w.findChild<QTableView *>(QStringLiteral("testList"));
        list->clearSelection();
        for (int r : rows)
            list->selectionModel()->select(w.filter()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        PdfFonts::AddOwn(); // as qorv-desk.exe does
        // This PC's results (A17, B02) and the share: this PC's copy of A17, another station's C05.
        const QString data = Results::DataFolder();
        m_shared = m_dir.path() + QStringLiteral("/Общая папка");
        QVERIFY(writeAll(data + QStringLiteral("/results.csv"),
                         stationFile({row(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), 1, QStringLiteral("PC-01"), 20),
                                      row(QStringLiteral("B02"), QStringLiteral("Петрова А. А."), 2, QStringLiteral("PC-01"), 21)})));
        QVERIFY(writeAll(m_shared + QStringLiteral("/PC-01/results.csv"),
                         stationFile({row(QStringLiteral("A17"), QStringLiteral("Иванов И. И."), 1, QStringLiteral("PC-01"), 20)})));
        QVERIFY(writeAll(m_shared + QStringLiteral("/PC-02/results.csv"),
                         stationFile({row(QStringLiteral("C05"), QStringLiteral("Сидоров С. С."), 3, QStringLiteral("PC-02"), 15)})));
        QSettings s(Sharing::SettingsFile(), QSettings::IniFormat);
        s.setValue(Sharing::FolderKey, m_shared);
        s.setValue(Sharing::StationKey, QStringLiteral("PC-01"));
        s.sync();
        QCOMPARE(s.status(), QSettings::NoError);
    }

    void listsOwnResultsAndTheShare()
    {
        Desk::DeskWindow w;
        w.resize(1280, 900);
        w.show();
        waitForLoad(w);
        QCOMPARE(w.model()->rowCount(), 3); // A17 twice (this PC, the share) is one test
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("countLabel"))->text(), QStringLiteral("Тестов: 3"));
        w.findChild<QLineEdit *>(QStringLiteral("searchEdit"))->setText(QStringLiteral("Сидор"));
        QCOMPARE(w.filter()->rowCount(), 1);
        QCOMPARE(w.filter()->index(0, Desk::TestModel::Code).data().toString(), QStringLiteral("C05"));
        select(w, {0});
        shot(w.grab(), QStringLiteral("desk-windows-list.png"));
    }

    void exportsForAnalysisWithoutNames()
    {
        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        const QString folder = m_dir.path() + QStringLiteral("/Экспорт Zoë"); // ë: outside code page 1251
        w.setOutputFolderForTests(folder);
        w.findChild<QAction *>(QStringLiteral("selectAllAction"))->trigger();
        qputenv("QORV_DESK_WITHOUT_NAMES", "1");
        w.findChild<QAction *>(QStringLiteral("exportAction"))->trigger();
        qunsetenv("QORV_DESK_WITHOUT_NAMES");
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files.join(u' '), QStringLiteral("group.csv group.pdf results-data.csv results.sps scores.csv scores.xlsx"));
        const QString scores = QString::fromUtf8(readAll(folder + QStringLiteral("/scores.csv")));
        QVERIFY(scores.contains(QStringLiteral("A17")) && scores.contains(Fixture::testId(3)));
        QVERIFY(!scores.contains(QStringLiteral("Иванов")));
        const QString sheet = TestFiles::HostToolOutput(
            QStringLiteral("python3"), {qEnvironmentVariable("QORV_SOURCE_DIR") + QStringLiteral("/tests/tools/sheet_dump.py"),
                                        TestFiles::HostPath(folder + QStringLiteral("/scores.xlsx"))});
        QVERIFY2(sheet.contains(QStringLiteral("C05")) && !sheet.contains(QStringLiteral("Сидоров")), qPrintable(sheet));
    }

    // The print command opens Windows' print dialog; «Отмена» prints nothing, «Печать» sends
    // the profile's two pages to the printer, in the PDFs' font, names and Cyrillic intact.
    void printsThroughTheSystemDialogAndSpooler_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("printed");
        QTest::newRow("cancelled") << int(IDCANCEL) << false;
        QTest::newRow("printed") << int(IDOK) << true;
    }
    void printsThroughTheSystemDialogAndSpooler()
    {
        QFETCH(int, button);
        QFETCH(bool, printed);
        const QString out = qEnvironmentVariable("QORV_TEST_PRINT_OUT"); // the printer's file, a Linux path
        QVERIFY2(!out.isEmpty(), "run under tests/scripts/with-cups.sh");
        const QString job = QStringLiteral("Z:") + out;
        QFile::remove(job);

        Desk::DeskWindow w;
        w.show();
        waitForLoad(w);
        select(w, {rowOf(w, QStringLiteral("A17"))});
        auto *status = w.findChild<QLabel *>(QStringLiteral("statusText"));
        const QString before = status->text();
        DialogButton press(button, QStringLiteral("desk-windows-print-%1.png").arg(QTest::currentDataTag()));
        w.findChild<QAction *>(QStringLiteral("printAction"))->trigger();
        QVERIFY2(press.pressed(), qPrintable(QStringLiteral("no print dialog of Windows' own showed; ") + press.title()));
        QVERIFY2(!press.title().isEmpty(), "the print dialog has no title");
        if (!printed) {
            QCOMPARE(status->text(), before);
            QTest::qWait(3000); // a job would reach the printer well within this
            QVERIFY2(!QFile::exists(job), "a cancelled print reached the printer");
            return;
        }
        QCOMPARE(status->text(), QStringLiteral("Отправлено на печать: 1 тест."));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(job), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(readAll(job).contains("%%EOF"), readAll(job).right(300).constData(), 60000);
        const QByteArray postscript = readAll(job);
        QVERIFY2(postscript.contains("%%Title: QORV: A17"), postscript.left(600).constData());

        // What the printer received, made a PDF by Ghostscript and read by poppler.
        QTemporaryDir pdfDir;
        const QString pdf = TestFiles::HostPath(pdfDir.path()) + QStringLiteral("/printed.pdf");
        QVERIFY(!TestFiles::HostToolOutput(QStringLiteral("ps2pdf"), {out, pdf}).isNull());
        const QString info = TestFiles::HostToolOutput(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+59[56](\\.\\d+)? x 84[12](\\.\\d+)? pts"))),
                 qPrintable(info));
        const QString text = TestFiles::HostToolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        for (const QString &expected : {QStringLiteral("Методика Шварца: профиль ценностей"), QStringLiteral("Иванов И. И."),
                                        QStringLiteral("A17"), QStringLiteral("Безопасность")})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text.left(3000)));
        const QString fonts = TestFiles::HostToolOutput(QStringLiteral("pdffonts"), {pdf});
        QVERIFY2(fonts.contains(QStringLiteral("LiberationSans")), qPrintable(fonts));
        const QString png = TestFiles::HostPath(m_dir.path()) + QStringLiteral("/printed");
        TestFiles::HostToolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                                              QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, png});
        shot(QPixmap(m_dir.path() + QStringLiteral("/printed.png")), QStringLiteral("desk-windows-printed.png"));
    }
};

QTEST_MAIN(DeskWindowsTest)
#include "tst_desk_windows.moc"
