#include "stego_engine.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h));
}

// The zero-width run for a framed message, as UTF-8 bytes.
QByteArray zw_run(const QByteArray &message)
{
    QByteArray out;
    for (const char c : message + StegoEngine::DELIMITER)
        for (int k = 7; k >= 0; --k)
            out += ((uchar(c) >> k) & 1) ? hex("E2808D") : hex("E2808C");
    return out;
}

} // namespace

class MethodsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void binary_trailer_bytes_are_exact()
    {
        QByteArray carrier(1000, '\0');
        for (int i = 0; i < carrier.size(); ++i)
            carrier[i] = char(i * 7);
        write_bytes(path(u"c.bin"_s), carrier);
        QList<int> reports;
        const Result r =
            StegoEngine::encode(path(u"c.bin"_s), u"hello"_s, path(u"o.bin"_s), [&](int p) { reports << p; });
        QVERIFY2(r.ok, qPrintable(r.text));
        QCOMPARE(r.text, path(u"o.bin"_s));
        QCOMPARE(reports, QList<int>{100});
        const QByteArray out = read_bytes(path(u"o.bin"_s));
        QCOMPARE(out.size(), 1015);
        QCOMPARE(out.left(1000), carrier);
        QCOMPARE(out.mid(1000), hex("DEADBEEFCAFE0000000568656C6C6F"));
        QCOMPARE(StegoEngine::decode(path(u"o.bin"_s)).text, u"hello"_s);
    }

    void binary_decode_cases_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        const QByteArray M = StegoEngine::MAGIC;
        QTest::newRow("trailer alone") << M + hex("00000002") + "hi" << true << u"hi"_s;
        QTest::newRow("empty message") << QByteArray("data") + M + hex("00000000") << true << QString();
        QTest::newRow("last trailer wins")
            << M + hex("00000003") + "old" + M + hex("00000003") + "new" << true << u"new"_s;
        QTest::newRow("length beyond end") << M + hex("00000010") + "short" << true << u"short"_s;
        QTest::newRow("length 0xFFFFFFFF") << M + hex("FFFFFFFF") + "rest" << true << u"rest"_s;
        QTest::newRow("bytes after payload ignored") << M + hex("00000002") + "okJUNK" << true << u"ok"_s;
        QTest::newRow("ill-formed payload") << M + hex("00000003") + hex("41E180") << true << u"A\uFFFD"_s;
        QTest::newRow("no marker") << QByteArray("plain file") << false
                                   << u"No hidden message found in file."_s;
        QTest::newRow("empty file") << QByteArray() << false << u"No hidden message found in file."_s;
    }
    void binary_decode_cases()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        write_bytes(path(u"d.dat"_s), file);
        const Result r = StegoEngine::decode(path(u"d.dat"_s));
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.text, text);
    }

    void binary_short_length_field_fails()
    {
        for (int extra : {0, 2, 3}) {
            write_bytes(path(u"s.dat"_s), QByteArray("x") + StegoEngine::MAGIC + QByteArray(extra, '\1'));
            const Result r = StegoEngine::decode(path(u"s.dat"_s));
            QVERIFY(!r.ok);
            QVERIFY(r.text.contains(u"4 bytes"_s));
        }
    }

    void binary_empty_carrier_and_over_itself()
    {
        write_bytes(path(u"e.bin"_s), {});
        QVERIFY(StegoEngine::encode(path(u"e.bin"_s), u"first"_s, path(u"e.bin"_s)).ok);
        QCOMPARE(read_bytes(path(u"e.bin"_s)).size(), 6 + 4 + 5);
        QVERIFY(StegoEngine::encode(path(u"e.bin"_s), u"<<STEG_END>> kept whole"_s, path(u"e.bin"_s)).ok);
        QCOMPARE(StegoEngine::decode(path(u"e.bin"_s)).text, u"<<STEG_END>> kept whole"_s);
    }

    void text_encode_cases_data()
    {
        QTest::addColumn<QByteArray>("carrier");
        QTest::addColumn<QByteArray>("head"); // bytes before the run
        QTest::addColumn<QByteArray>("tail"); // bytes after the run
        const QByteArray fox = "The quick brown fox jumps over the lazy dog.";
        QTest::newRow("hello") << QByteArray("Hello") << QByteArray("H") << QByteArray("ello");
        QTest::newRow("empty carrier") << QByteArray() << fox.left(1) << fox.mid(1);
        QTest::newRow("white space only")
            << QByteArray(" \r\n\t \xC2\xA0\xE2\x80\xA8") << fox.left(1) << fox.mid(1);
        QTest::newRow("CR LF and CR become LF")
            << QByteArray("a\r\nb\rc\n") << QByteArray("a") << QByteArray("\nb\nc\n");
        QTest::newRow("byte order mark kept first")
            << hex("EFBBBF") + "hi" << hex("EFBBBF") << QByteArray("hi");
        QTest::newRow("only a BOM is a carrier") << hex("EFBBBF") << hex("EFBBBF") << QByteArray();
        QTest::newRow("emoji first kept whole")
            << hex("F09F9880") + "!" << hex("F09F9880") << QByteArray("!");
        QTest::newRow("legacy 8-bit bytes replaced")
            << QByteArray("caf\xE9 ok") << QByteArray("c") << QByteArray("af\xEF\xBF\xBD ok");
        QTest::newRow("zero-width space is not white space")
            << hex("E2808B") << hex("E2808B") << QByteArray();
    }
    void text_encode_cases()
    {
        QFETCH(QByteArray, carrier);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        write_bytes(path(u"c.txt"_s), carrier);
        const Result r = StegoEngine::encode(path(u"c.txt"_s), u"Hi"_s, path(u"o.txt"_s));
        QVERIFY2(r.ok, qPrintable(r.text));
        QCOMPARE(read_bytes(path(u"o.txt"_s)), head + zw_run("Hi") + tail);
        const Result d = StegoEngine::decode(path(u"o.txt"_s));
        QVERIFY(d.ok);
        QCOMPARE(d.text, u"Hi"_s);
    }

    void text_encoding_twice_reads_newest()
    {
        write_bytes(path(u"t.md"_s), "Hello");
        QVERIFY(StegoEngine::encode(path(u"t.md"_s), u"old"_s, path(u"t.md"_s)).ok);
        QVERIFY(StegoEngine::encode(path(u"t.md"_s), u"héllo ☠"_s, path(u"t.md"_s)).ok);
        QList<int> reports;
        const Result d = StegoEngine::decode(path(u"t.md"_s), [&](int p) { reports << p; });
        QCOMPARE(d.text, u"héllo ☠"_s);
        QCOMPARE(reports, QList<int>{100});
    }

    void text_decode_not_found_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("plain") << QByteArray("no hidden bits here");
        QTest::newRow("emoji sequence joiners") << hex("F09F91A8E2808DF09F91A9E2808DF09F91A7");
        QTest::newRow("empty") << QByteArray();
    }
    void text_decode_not_found()
    {
        QFETCH(QByteArray, file);
        write_bytes(path(u"n.txt"_s), file);
        QList<int> reports;
        const Result r = StegoEngine::decode(path(u"n.txt"_s), [&](int p) { reports << p; });
        QVERIFY(!r.ok);
        QCOMPARE(r.text, u"No hidden message found in text file."_s);
        QVERIFY(reports.isEmpty());
    }

    // Messages that could not be read back are refused before anything is written.
    void text_refusals_write_nothing_data()
    {
        QTest::addColumn<QByteArray>("carrier");
        QTest::addColumn<QString>("message");
        QTest::newRow("joiner first") << hex("E2808D") + "abc" << u"m"_s;
        QTest::newRow("non-joiner first") << hex("E2808C") << u"m"_s;
        QTest::newRow("marker in message") << QByteArray("Hello") << u"cut <<STEG_END>> here"_s;
    }
    void text_refusals_write_nothing()
    {
        QFETCH(QByteArray, carrier);
        QFETCH(QString, message);
        write_bytes(path(u"r.txt"_s), carrier);
        QFile::remove(path(u"r_out.txt"_s));
        const Result r = StegoEngine::encode(path(u"r.txt"_s), message, path(u"r_out.txt"_s));
        QVERIFY(!r.ok);
        QVERIFY(!r.text.isEmpty());
        QVERIFY(!QFile::exists(path(u"r_out.txt"_s)));
        QCOMPARE(read_bytes(path(u"r.txt"_s)), carrier);
    }

    void text_marker_made_elsewhere_yields_part_before()
    {
        write_bytes(path(u"x.txt"_s), "X" + zw_run("a<<STEG_END>>b"));
        QCOMPARE(StegoEngine::decode(path(u"x.txt"_s)).text, u"a"_s);
    }
};

QTEST_GUILESS_MAIN(MethodsTest)
#include "engine_methods_test.moc"
