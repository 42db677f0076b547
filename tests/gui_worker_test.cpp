// Worker: the engine call on its own thread, its two signals and its lifetime.

#include "gui_test_helpers.h"
#include "stego_engine.h"
#include "worker.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using Args = QVariantMap;

namespace {
Args job(std::initializer_list<std::pair<const char *, QString>> items)
{
    Args args;
    for (const auto &[name, value] : items)
        args.insert(QLatin1StringView(name), value);
    return args;
}
} // namespace

class WorkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(write_file(path(QStringLiteral("notes.txt")), "Hello, world.\n"));
        QVERIFY(write_file(path(QStringLiteral("data.bin")), QByteArray(1000, 'x')));
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(QColor(10, 120, 200));
        QVERIFY(image.save(path(QStringLiteral("picture.png"))));
        QVERIFY(write_file(path(QStringLiteral("hidden.bin")),
                           with_trailer(QByteArray(100, 'y'), QStringLiteral("found me"))));
    }

    void signals_arrive_in_order_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Args>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("reaches_100");

        const auto p = [this](const char *name) { return path(QLatin1StringView(name)); };
        const QString encode = QStringLiteral("encode");
        const QString decode = QStringLiteral("decode");
        QTest::newRow("text encode")
            << encode << job({{"carrier", p("notes.txt")}, {"message", u"hi"_s}, {"output", p("o.txt")}})
            << true << p("o.txt") << true;
        QTest::newRow("binary encode")
            << encode << job({{"carrier", p("data.bin")}, {"message", u"hi"_s}, {"output", p("o.bin")}})
            << true << p("o.bin") << true;
        // Many progress reports, all of them before the result.
        QTest::newRow("image encode")
            << encode << job({{"carrier", p("picture.png")}, {"message", u"hi"_s}, {"output", p("o.png")}})
            << true << p("o.png") << true;
        QTest::newRow("binary decode")
            << decode << job({{"steg_file", p("hidden.bin")}}) << true << QStringLiteral("found me") << true;
        QTest::newRow("decode without message")
            << decode << job({{"steg_file", p("data.bin")}}) << false
            << QStringLiteral("No hidden message found in file.") << false;
        QTest::newRow("encode without output")
            << encode << job({{"carrier", p("data.bin")}, {"message", u"hi"_s}}) << false
            << QStringLiteral("Missing job argument: output") << false;
        QTest::newRow("encode without carrier")
            << encode << job({{"message", u"hi"_s}, {"output", p("never.bin")}}) << false
            << QStringLiteral("Missing job argument: carrier") << false;
        QTest::newRow("decode without file") << QStringLiteral("anything else") << Args{} << false
                                             << QStringLiteral("Missing job argument: steg_file") << false;
    }

    void signals_arrive_in_order()
    {
        QFETCH(QString, mode);
        QFETCH(Args, args);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(bool, reaches_100);

        Worker worker(mode, args);
        QStringList events;
        QObject receiver; // lives on this thread, so every signal is queued
        connect(&worker, &Worker::progress, &receiver,
                [&](int percent) { events << QStringLiteral("progress %1").arg(percent); });
        connect(&worker, &Worker::finished, &receiver, [&](bool result_ok, const QString &result_text) {
            events << QStringLiteral("finished %1 ").arg(result_ok) + result_text;
        });
        connect(&worker, &QThread::finished, &receiver, [&] { events << QStringLiteral("thread ended"); });
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("thread ended")), JOB_MS);
        QTest::qWait(20); // nothing may follow

        const QString result = QStringLiteral("finished %1 ").arg(ok) + text;
        QCOMPARE(events.count(result), 1);
        QCOMPARE(events.size() - 2, events.filter(QStringLiteral("progress ")).size());
        QCOMPARE(events.at(events.size() - 2), result);
        QCOMPARE(events.last(), QStringLiteral("thread ended"));
        QCOMPARE(events.contains(QStringLiteral("progress 100")), reaches_100);
        if (reaches_100)
            QCOMPARE(events.at(events.size() - 3), QStringLiteral("progress 100"));
    }

    void arguments_are_copies()
    {
        QVariantMap args{{QStringLiteral("steg_file"), path(QStringLiteral("hidden.bin"))}};
        Worker worker(QStringLiteral("decode"), args);
        args[QStringLiteral("steg_file")] = path(QStringLiteral("data.bin"));
        QSignalSpy done(&worker, &Worker::finished);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() > 0, JOB_MS); // a quick job may finish before any wait starts
        QCOMPARE(done.first().at(1).toString(), QStringLiteral("found me"));
    }

    // A cancel takes effect at the job's first progress point below 100; a
    // job without one (the binary method reports only its end) completes.
    void cancel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Args>("args");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("output"); // must exist afterwards exactly when not cancelled
        const auto p = [this](const char *name) { return path(QLatin1StringView(name)); };
        QTest::newRow("image encode")
            << u"encode"_s
            << job({{"carrier", p("picture.png")}, {"message", u"hi"_s}, {"output", p("c.png")}}) << true
            << p("c.png");
        QTest::newRow("image decode")
            << u"decode"_s << job({{"steg_file", p("picture.png")}}) << true << u""_s;
        QTest::newRow("binary encode runs to its end")
            << u"encode"_s << job({{"carrier", p("data.bin")}, {"message", u"hi"_s}, {"output", p("c.bin")}})
            << false << p("c.bin");
    }
    void cancel()
    {
        QFETCH(QString, mode);
        QFETCH(Args, args);
        QFETCH(bool, cancelled);
        QFETCH(QString, output);
        Worker worker(mode, args);
        QSignalSpy done(&worker, &Worker::finished);
        worker.cancel();
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() > 0, JOB_MS); // a quick job may finish before any wait starts
        QCOMPARE(worker.was_cancelled(), cancelled);
        QCOMPARE(done.first().at(0).toBool(), !cancelled && !output.isEmpty());
        if (cancelled)
            QCOMPARE(done.first().at(1).toString(), u"Cancelled"_s);
        if (!output.isEmpty())
            QCOMPARE(QFileInfo::exists(output), !cancelled);
    }

    // Destroying a running Worker waits for its job: the output is complete
    // and Qt does not abort over a thread destroyed while running.
    void destruction_waits_for_the_job()
    {
        const QByteArray carrier(32 * 1024 * 1024, 'z');
        QVERIFY(write_file(path(QStringLiteral("big.dat")), carrier));
        const QString output = path(QStringLiteral("big_steg.dat"));
        auto worker = std::make_unique<Worker>(
            QStringLiteral("encode"), Args{{QStringLiteral("carrier"), path(QStringLiteral("big.dat"))},
                                           {QStringLiteral("message"), QStringLiteral("late")},
                                           {QStringLiteral("output"), output}});
        worker->start();
        QVERIFY(worker->isRunning());
        worker.reset();
        QCOMPARE(QFileInfo(output).size(), carrier.size() + 10 + 4);
        QCOMPARE(StegoEngine::decode(output).text, QStringLiteral("late"));
    }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "gui_worker_test.moc"
