// SPDX-License-Identifier: GPL-3.0-or-later
#include "stego_engine.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Files written by earlier versions must keep decoding to their messages:
// users keep them for years. The files are never regenerated.
class GoldenTest : public QObject {
    Q_OBJECT

private slots:
    void decodes_files_of_earlier_versions_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tag");
        QTest::newRow("1.0 png") << u"v1.0/image.png"_s << StegoEngine::KIND_IMAGE << u"png"_s;
        QTest::newRow("1.0 bmp") << u"v1.0/image.bmp"_s << StegoEngine::KIND_IMAGE << u"bmp"_s;
        QTest::newRow("1.0 gif") << u"v1.0/image.gif"_s << StegoEngine::KIND_IMAGE << u"gif"_s;
        QTest::newRow("1.0 wav 8-bit") << u"v1.0/audio-8bit.wav"_s << StegoEngine::KIND_AUDIO << u"wav8"_s;
        QTest::newRow("1.0 wav 16-bit") << u"v1.0/audio-16bit.wav"_s << StegoEngine::KIND_AUDIO << u"wav16"_s;
        QTest::newRow("1.0 text") << u"v1.0/text.txt"_s << StegoEngine::KIND_TEXT << u"txt"_s;
        QTest::newRow("1.0 trailer") << u"v1.0/trailer.bin"_s << StegoEngine::KIND_BINARY << u"bin"_s;
    }
    void decodes_files_of_earlier_versions()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, tag);
        const QString path = QDir(QStringLiteral(SABLEWICK_GOLDEN_DIR)).filePath(file);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(StegoEngine::detect_method(path), kind);
        const Result r = StegoEngine::decode(path);
        QVERIFY2(r.ok, qPrintable(r.text));
        QCOMPARE(r.text, u"Grüße aus Köln — 東京で会いましょう ✓ 🎉 "_s + tag);
    }
};

QTEST_GUILESS_MAIN(GoldenTest)
#include "engine_golden_test.moc"
