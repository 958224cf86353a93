// The end of a Windows session, as Windows sends it to a program's window (run under Wine by
// ./test): a test under way is ended and its row written before the end-session message is
// answered, since Windows ends the process right after; a shutdown called off changes nothing.
// The program is a second process (this executable with --child), as it is at a logout.
#include <cstdlib>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <windows.h>

#include "platform/SessionEnd.h"
#include "store/Csv.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"
#include "survey/SurveyTexts.h"
#include "tests/QorvFixture.h"

using namespace SurveyTexts;

namespace {

constexpr int Answered = 7;

int buttonFor(int pos) { return 1 + (pos * 7 + 3) % 9; }

// `--child READY [break]`: a test with seven values rated, the last not continued; then, as the
// program runs, until the session's end makes it quit. READY gets the window's handle. With
// `break`, the program's own console (made if it has none) gets a Ctrl+Break a moment later.
int runChild(const QString &readyFile, bool consoleBreak)
{
    QStandardPaths::setTestModeEnabled(true); // the results in a folder of the tests' own
    QorvFixture fx;
    Platform::SessionEnd sessionEnd;
    fx.windows->endWith(sessionEnd);
    TForm1 &form = fx.form();
    form.OKButtonClick();
    form.EditUser->setText(QStringLiteral("W-1"));
    form.EditPassword->setText(QStringLiteral("Сеанс"));
    form.BtnEnterClick();
    for (int pos = 1; pos <= Answered; ++pos) {
        form.ScaleButtons[buttonFor(pos)]->click();
        if (pos < Answered)
            form.bbContinue->click();
    }
    QFile ready(readyFile);
    if (!ready.open(QIODevice::WriteOnly))
        return 2;
    ready.write(QByteArray::number(quint64(form.winId())));
    ready.close();
    if (consoleBreak) {
        if (!GetConsoleWindow() && !AllocConsole())
            return 3;
        QTimer::singleShot(200, [] {
            if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
                std::exit(4);
        });
    }
    return QApplication::exec();
}

QVector<QStringList> rowsOf(const QString &file)
{
    QFile f(file);
    QVector<QStringList> rows;
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QByteArray data = f.readAll();
    if (data.startsWith(Csv::Bom))
        data.remove(0, Csv::Bom.size());
    for (const QByteArray &line : data.split('\n')) {
        if (!line.trimmed().isEmpty())
            rows << QString::fromUtf8(line.trimmed()).split(u';');
    }
    return rows;
}

} // namespace

class TstSessionEndWindows : public QObject {
    Q_OBJECT

    QProcess child_;
    HWND window_ = nullptr;
    QTemporaryDir tmp_;

    QString dataFolder() const { return Results::DataFolder(); }

    // The child started and its test under way; its window's handle. `consoleBreak`: on a
    // console of its own, which then gets a Ctrl+Break.
    bool startChild(bool consoleBreak = false)
    {
        const QString ready = tmp_.filePath(QStringLiteral("ready"));
        QFile::remove(ready);
        child_.setCreateProcessArgumentsModifier([consoleBreak](QProcess::CreateProcessArguments *a) {
            if (consoleBreak)
                a->flags = (a->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_CONSOLE;
        });
        QStringList args{QStringLiteral("--child"), ready};
        if (consoleBreak)
            args << QStringLiteral("break");
        child_.start(QCoreApplication::applicationFilePath(), args);
        if (!child_.waitForStarted(60000))
            return false;
        QDeadlineTimer deadline(60000);
        while (!QFile::exists(ready) && !deadline.hasExpired() && child_.state() == QProcess::Running)
            QTest::qWait(50);
        QFile f(ready);
        QTest::qWait(100); // the handle written whole
        if (!f.open(QIODevice::ReadOnly))
            return false;
        window_ = reinterpret_cast<HWND>(quintptr(f.readAll().toULongLong()));
        return IsWindow(window_);
    }

    // What Windows asks every window at a logout or shutdown; true: the program lets it go on.
    // Empty when the program lets the session end; else what it did instead.
    QString queryEndSession(LPARAM why)
    {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window_, WM_QUERYENDSESSION, 0, why, SMTO_ABORTIFHUNG, 10000, &answer))
            return QStringLiteral("no answer to the end of the session within 10 s (error %1)").arg(GetLastError());
        return answer ? QString() : QStringLiteral("the program refused the end of the session");
    }
    bool endSession(bool ending, LPARAM why)
    {
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(window_, WM_ENDSESSION, ending ? TRUE : FALSE, why, SMTO_ABORTIFHUNG, 10000, &answer);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(tmp_.isValid());
    }
    void init() { QDir(dataFolder()).removeRecursively(); }
    void cleanup()
    {
        if (child_.state() != QProcess::NotRunning) {
            child_.kill();
            child_.waitForFinished(30000);
        }
    }

    void endOfSessionWritesTheRowFirst_data()
    {
        QTest::addColumn<qlonglong>("why");
        QTest::addColumn<bool>("unfitFile");
        QTest::newRow("logoff") << qlonglong(ENDSESSION_LOGOFF) << false;
        QTest::newRow("shutdown or restart") << qlonglong(0) << false;
        QTest::newRow("an installer's restart") << qlonglong(ENDSESSION_CLOSEAPP) << false;
        // A close that has something to tell (the old file set aside) asks nobody at a logout.
        QTest::newRow("logoff, results file set aside") << qlonglong(ENDSESSION_LOGOFF) << true;
    }
    void endOfSessionWritesTheRowFirst()
    {
        QFETCH(qlonglong, why);
        QFETCH(bool, unfitFile);
        if (unfitFile) {
            QVERIFY(!Results::EnsureFolder(dataFolder()));
            QFile torn(Results::ResultsFile(dataFolder()));
            QVERIFY(torn.open(QIODevice::WriteOnly));
            torn.write(Csv::Bom + Csv::Row(Results::HeaderFields()) + "X1;\"Smith"); // a quote left open
        }
        QVERIFY(startChild());
        QCOMPARE(queryEndSession(LPARAM(why)), QString());
        QVERIFY2(endSession(true, LPARAM(why)), "the program did not answer the end of the session");
        // Windows may end the process the moment the message is answered: the row is there by then.
        const QString file = Results::CurrentResultsFile(dataFolder());
        QCOMPARE(file != Results::ResultsFile(dataFolder()), unfitFile);
        const QVector<QStringList> rows = rowsOf(file);
        QCOMPARE(rows.size(), 2);
        const QStringList &row = rows.at(1);
        QCOMPARE(row.size(), Results::ColumnCount);
        QCOMPARE(row.at(0), QStringLiteral("W-1"));
        QCOMPARE(row.at(1), QStringLiteral("Сеанс"));
        QCOMPARE(row.at(5), QStringLiteral("0"));
        for (int pos = 1; pos <= ValueCount; ++pos)
            QCOMPARE(row.at(6 + pos - 1), pos <= Answered ? QString::number(buttonFor(pos) - 2) : QString());
        QVERIFY(!row.at(4).isEmpty()); // the end is known
        QVERIFY(QDir(dataFolder()).entryList({QStringLiteral("journal-*.qj")}, QDir::Files).isEmpty());
        // And the program goes by itself, cleanly.
        QVERIFY(child_.waitForFinished(30000));
        QCOMPARE(child_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child_.exitCode(), 0);
    }

    // Ctrl+Break, a closed console window, a logoff seen by a console program: the same row.
    void consoleEventKeepsTheRow()
    {
        QVERIFY(startChild(true));
        QVERIFY(child_.waitForFinished(30000));
        if (child_.exitCode() == 3 || child_.exitCode() == 4)
            QSKIP(qPrintable(QStringLiteral("no console for the program here (%1)").arg(child_.exitCode() == 3 ? QStringLiteral("none could be made") : QStringLiteral("no console event could be sent"))));
        QCOMPARE(child_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child_.exitCode(), 0);
        const QVector<QStringList> rows = rowsOf(Results::ResultsFile(dataFolder()));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).at(0), QStringLiteral("W-1"));
        QCOMPARE(rows.at(1).at(5), QStringLiteral("0"));
        QCOMPARE(rows.at(1).at(6 + Answered - 1), QString::number(buttonFor(Answered) - 2));
    }

    // Closed while the results file is held by another program (a spreadsheet that has it open):
    // the question «cannot save» waits for the operator when the session ends. The program lets
    // the session end at once; the journal keeps the test for the next start.
    void endOfSessionWhileTheCloseQuestionWaits()
    {
        QVERIFY(!Results::AppendResult(dataFolder(), Results::RowFields(Results::TestData())));
        const int held = NativeFile::openExisting(Results::ResultsFile(dataFolder()), NativeFile::ReadWrite);
        QVERIFY(held >= 0);
        auto release = qScopeGuard([held] { NativeFile::close(held); });
        QCOMPARE(NativeFile::tryLockExclusive(held), 0);
        QVERIFY(startChild());
        QVERIFY(PostMessageW(window_, WM_CLOSE, 0, 0));
        // The close waits for the file's lock, then asks.
        QDeadlineTimer deadline(30000);
        auto questionOpen = [this] {
            for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == DWORD(child_.processId()) && w != window_ && IsWindowVisible(w)
                    && GetWindow(w, GW_OWNER) == window_)
                    return true;
            }
            return false;
        };
        while (!questionOpen() && !deadline.hasExpired())
            QTest::qWait(100);
        QVERIFY2(questionOpen(), "no question at the close");
        QCOMPARE(queryEndSession(ENDSESSION_LOGOFF), QString());
        QVERIFY2(endSession(true, ENDSESSION_LOGOFF), "the program did not answer the end of the session");
        QVERIFY(child_.waitForFinished(30000));
        QCOMPARE(child_.exitCode(), 0);
        const QStringList journals = QDir(dataFolder()).entryList({QStringLiteral("journal-*.qj")}, QDir::Files);
        QCOMPARE(journals.size(), 1);
        QFile journal(dataFolder() + u'/' + journals.first());
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const std::optional<Results::TestData> kept = Results::ReadJournal(journal.readAll());
        QVERIFY(kept);
        QCOMPARE(kept->code, QStringLiteral("W-1"));
        for (int pos = 1; pos <= Answered; ++pos)
            QCOMPARE(kept->stored[pos], buttonFor(pos));
        QVERIFY(kept->end.isValid()); // the close's end is in it too
    }

    void shutdownCalledOffChangesNothing()
    {
        QVERIFY(startChild());
        QCOMPARE(queryEndSession(ENDSESSION_LOGOFF), QString());
        QVERIFY(endSession(false, ENDSESSION_LOGOFF)); // another program said no
        QTest::qWait(300);
        QCOMPARE(child_.state(), QProcess::Running);
        QVERIFY(!QFile::exists(Results::ResultsFile(dataFolder())));
        QCOMPARE(QDir(dataFolder()).entryList({QStringLiteral("journal-*.qj")}, QDir::Files).size(), 1);
        // The test goes on, and a real end later still keeps it.
        QCOMPARE(queryEndSession(ENDSESSION_LOGOFF), QString());
        QVERIFY(endSession(true, ENDSESSION_LOGOFF));
        QCOMPARE(rowsOf(Results::ResultsFile(dataFolder())).size(), 2);
        QVERIFY(child_.waitForFinished(30000));
        QCOMPARE(child_.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--child"))
        return runChild(app.arguments().value(2), app.arguments().value(3) == QLatin1String("break"));
    TstSessionEndWindows t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sessionend_windows.moc"
