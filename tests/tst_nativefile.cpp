// The file primitives of the results store, on the system the suite is built for (POSIX, or
// Windows under Wine): the lock two programs share, whole appends under it, reads at an offset,
// a name removed while the file is held, and the journal left to a running test while it is held.
#include <cerrno>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "store/Csv.h"
#include "store/NativeFile.h"
#include "store/ResultsFile.h"

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int d) : fd(d) {}
    ~Fd()
    {
        if (fd >= 0)
            NativeFile::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TstNativeFile : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp_;
    QString path(const QString &name) const { return tmp_->filePath(name); }

private slots:
    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
    }

    void createIsExclusive()
    {
        Fd first(NativeFile::createExclusive(path(QStringLiteral("a")), NativeFile::ReadWrite));
        QVERIFY(first.fd >= 0);
        errno = 0;
        QCOMPARE(NativeFile::createExclusive(path(QStringLiteral("a")), NativeFile::ReadWrite), -1);
        QCOMPARE(errno, EEXIST);
        errno = 0;
        QCOMPARE(NativeFile::openExisting(path(QStringLiteral("none")), NativeFile::ReadOnly), -1);
        QCOMPARE(errno, ENOENT);
    }

    // The lock keeps a second open file (another program's) out, and nothing else: on Windows a
    // lock over the data would keep readers and the writer of the row itself out too.
    void lockIsExclusiveAndLeavesTheDataAlone()
    {
        const QString name = path(QStringLiteral("results.csv"));
        Fd holder(NativeFile::createExclusive(name, NativeFile::ReadWrite | NativeFile::Append));
        QVERIFY(holder.fd >= 0);
        QCOMPARE(NativeFile::tryLockExclusive(holder.fd), 0);
        QCOMPARE(NativeFile::writeAll(holder.fd, "one\r\n"), 0);

        Fd other(NativeFile::openExisting(name, NativeFile::ReadWrite | NativeFile::Append));
        QVERIFY(other.fd >= 0);
        errno = 0;
        QCOMPARE(NativeFile::tryLockExclusive(other.fd), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        QCOMPARE(contents(name), QByteArray("one\r\n")); // a reader still reads
        char c = 0;
        QCOMPARE(NativeFile::readAt(other.fd, &c, 1, 2), qint64(1));
        QCOMPARE(c, 'e');

        QCOMPARE(NativeFile::writeAll(holder.fd, "two\r\n"), 0);
        QCOMPARE(NativeFile::sync(holder.fd), 0);
        QCOMPARE(contents(name), QByteArray("one\r\ntwo\r\n"));

        NativeFile::close(holder.fd);
        holder.fd = -1;
        // Closing released it (tried once at a time: a second lock on the same file fails on Windows).
        int locked = -1;
        for (int attempt = 0; attempt < 100 && locked != 0; ++attempt) {
            locked = NativeFile::tryLockExclusive(other.fd);
            if (locked != 0)
                QTest::qWait(20);
        }
        QCOMPARE(locked, 0);
    }

    void appendsGoToTheEndAndTruncateCutsBack()
    {
        const QString name = path(QStringLiteral("j"));
        Fd a(NativeFile::createExclusive(name, NativeFile::ReadWrite | NativeFile::Append));
        Fd b(NativeFile::openExisting(name, NativeFile::ReadWrite | NativeFile::Append));
        QVERIFY(a.fd >= 0 && b.fd >= 0);
        QCOMPARE(NativeFile::writeAll(a.fd, "aaa"), 0);
        QCOMPARE(NativeFile::writeAll(b.fd, "bb"), 0);
        QCOMPARE(NativeFile::writeAll(a.fd, "c"), 0);
        QCOMPARE(contents(name), QByteArray("aaabbc"));
        QCOMPARE(NativeFile::truncate(a.fd, 4), 0);
        QCOMPARE(NativeFile::writeAll(a.fd, "d"), 0);
        QCOMPARE(contents(name), QByteArray("aaabd"));
        char buf[16] = {};
        QCOMPARE(NativeFile::readAt(a.fd, buf, sizeof buf, 3), qint64(2));
        QCOMPARE(QByteArray(buf, 2), QByteArray("bd"));
        QCOMPARE(NativeFile::readAt(a.fd, buf, sizeof buf, 5), qint64(0));
    }

    void statusNamesTheFileItself()
    {
        const QString name = path(QStringLiteral("s"));
        Fd a(NativeFile::createExclusive(name, NativeFile::ReadWrite));
        QCOMPARE(NativeFile::writeAll(a.fd, "12345"), 0);
        Fd other(NativeFile::createExclusive(path(QStringLiteral("t")), NativeFile::ReadWrite));
        NativeFile::Status held, named, different, folder;
        QCOMPARE(NativeFile::status(a.fd, &held), 0);
        QCOMPARE(NativeFile::statusOf(name, &named), 0);
        QCOMPARE(NativeFile::status(other.fd, &different), 0);
        QCOMPARE(NativeFile::statusOf(tmp_->path(), &folder), 0);
        QCOMPARE(held.size, qint64(5));
        QVERIFY(held.regular && !held.folder);
        QVERIFY(folder.folder && !folder.regular);
        QCOMPARE(held.id, named.id);
        QCOMPARE(held.device, named.device);
        QVERIFY(held.id != different.id);
        QVERIFY(qAbs(held.modifiedSecs - QDateTime::currentSecsSinceEpoch()) < 120);
    }

    // A journal goes once its row is written, while it is still held: its name must go at once.
    void aHeldFileCanBeRemoved()
    {
        const QString name = path(QStringLiteral("journal-1.qj"));
        Fd held(NativeFile::createExclusive(name, NativeFile::ReadWrite | NativeFile::Append));
        QCOMPARE(NativeFile::tryLockExclusive(held.fd), 0);
        QCOMPARE(NativeFile::removeFile(name), 0);
        NativeFile::close(held.fd);
        held.fd = -1;
        QVERIFY(!QFile::exists(name));
        errno = 0;
        QCOMPARE(NativeFile::removeFile(name), -1);
        QCOMPARE(errno, ENOENT);
    }

    void foldersAreMadeOnceAndOwnerOnly()
    {
        const QString name = path(QStringLiteral("QORV"));
        QCOMPARE(NativeFile::makeFolder(name), 0);
        errno = 0;
        QCOMPARE(NativeFile::makeFolder(name), -1);
        QCOMPARE(errno, EEXIST);
        errno = 0;
        QCOMPARE(NativeFile::makeFolder(path(QStringLiteral("no/such")) ), -1);
        QCOMPARE(errno, ENOENT);
        Fd inside(NativeFile::createExclusive(name + QStringLiteral("/results.csv"), NativeFile::WriteOnly));
        QVERIFY(inside.fd >= 0); // the owner may write in it
    }

    // The store on these primitives: rows appended whole, a held journal left to its running test,
    // a released one turned into its row and removed.
    void storeKeepsRowsAndJournals()
    {
        const QString folder = path(QStringLiteral("data/QORV"));
        Results::TestData test;
        test.code = QStringLiteral("A17");
        test.name = QStringLiteral("Иванов");
        test.start = QDateTime::currentDateTime();
        {
            Results::Journal journal(folder);
            journal.begin(test);
            journal.answer(1, 3);
            QVERIFY(!journal.flush());
            QVERIFY(QFile::exists(journal.path()));
            const Results::Recovery whileHeld = Results::RecoverJournals(folder, 200);
            QCOMPARE(whileHeld.rows, 0); // a running test's journal is not a dead one
            QVERIFY(QFile::exists(journal.path()));
        } // the program dies: the journal stays, released
        const Results::Recovery recovered = Results::RecoverJournals(folder, 200);
        QVERIFY(recovered.errors.isEmpty());
        QCOMPARE(recovered.rows, 1);
        QVERIFY(QDir(folder).entryList({QStringLiteral("journal-*.qj")}, QDir::Files).isEmpty());

        QVector<QStringList> rows;
        QVERIFY(Csv::Parse(contents(Results::ResultsFile(folder)), rows, nullptr, nullptr));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).at(0), QStringLiteral("A17"));
        QCOMPARE(rows.at(1).at(1), QStringLiteral("Иванов"));
    }
};

QTEST_GUILESS_MAIN(TstNativeFile)
#include "tst_nativefile.moc"
