#include "file_io.h"
#include "stego_engine.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Runs `job` in a child process whose files may not grow beyond
// `limit` bytes, as on a nearly full disk. Returns the child's exit code.
template <typename Job> int with_file_size_limit(rlim_t limit, Job job)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a failed write() instead of a kill
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::_exit(job());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class FileIoTest : public QObject {
    Q_OBJECT

private slots:
    void write_that_fails_part_way_keeps_the_old_file_data()
    {
        QTest::addColumn<QString>("via");
        QTest::newRow("write helper") << u"helper"_s;
        QTest::newRow("write helper, second piece") << u"pieces"_s;
        QTest::newRow("encode over its own carrier") << u"encode"_s;
        QTest::newRow("text encode over its own carrier") << u"text"_s;
    }
    void write_that_fails_part_way_keeps_the_old_file()
    {
        QFETCH(QString, via);
        QTemporaryDir dir;
        const QString target = dir.filePath(via == u"text"_s ? u"carrier.txt"_s : u"carrier.bin"_s);
        QByteArray old(3000, '\0');
        for (int i = 0; i < old.size(); ++i)
            old[i] = via == u"text"_s ? char('a' + i % 26) : char(i);
        write_bytes(target, old);
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);

        const int code = with_file_size_limit(4096, [&] {
            if (via == u"helper"_s)
                return FileIo::write_atomic(target, QByteArray(1 << 20, 'x')).isEmpty() ? 0 : 1;
            if (via == u"pieces"_s)
                return FileIo::write_atomic(target, {old, QByteArray(1 << 20, 'x')}).isEmpty() ? 0 : 1;
            const Result r = StegoEngine::encode(target, QString(4000, u'm'), target);
            return r.ok ? 0 : 1;
        });
        QCOMPARE(code, 1); // the failure is reported, not hidden
        QCOMPARE(read_bytes(target), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before); // no temporary left behind
    }

    void refusals_change_nothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing folder") << u"missing"_s;
        QTest::newRow("output is a directory") << u"dir"_s;
    }
    void refusals_change_nothing()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString out = dir.filePath(u"no/such/folder/out.bin"_s);
        if (kind == u"dir"_s) {
            out = dir.filePath(u"adir"_s);
            QVERIFY(QDir().mkdir(out));
        }
        const QString err = FileIo::write_atomic(out, "data");
        QVERIFY(!err.isEmpty());
        QVERIFY(err.contains(out));
        QCOMPARE(QFileInfo(out).isDir(), kind == u"dir"_s);
    }

    void replaced_file_keeps_permissions_and_link_target()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(u"real.bin"_s);
        const QString link = dir.filePath(u"link.bin"_s);
        write_bytes(real, "old");
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(QFile::link(real, link));
        QCOMPARE(FileIo::write_atomic(link, "new"), QString());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(read_bytes(real), QByteArray("new"));
        // Compare the user/group/other bits (0640); the owner bits repeat them.
        QCOMPARE(QFile::permissions(real) & 0x0FFF, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    }

    void only_regular_files_are_read_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << u"fifo"_s;
        QTest::newRow("directory") << u"dir"_s;
        QTest::newRow("device") << u"dev"_s;
    }
    void only_regular_files_are_read()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString p = dir.filePath(u"thing.bin"_s);
        if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
        else if (kind == u"dir"_s)
            QVERIFY(QDir().mkdir(p));
        else
            p = u"/dev/zero"_s;
        QByteArray data;
        const QString err = FileIo::read_all(p, data); // must return at once, not block
        QVERIFY(err.contains(u"not a regular file"_s));
        QVERIFY(data.isEmpty());
        QVERIFY(!StegoEngine::decode(p).ok);
    }
};

QTEST_GUILESS_MAIN(FileIoTest)
#include "engine_file_io_test.moc"
