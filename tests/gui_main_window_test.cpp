// MainWindow: layout and texts, status bar, remembered geometry, and a job
// still running when the window closes.

#include "app_identity.h"
#include "decode_tab.h"
#include "encode_tab.h"
#include "file_picker_row.h"
#include "gui_test_helpers.h"
#include "info_tab.h"
#include "main_window.h"
#include "path_edit.h"
#include "stego_engine.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <memory>

using namespace Qt::StringLiterals;

class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QTemporaryDir dir;

    static void forget_geometry() { QSettings(ORG_NAME, APP_NAME).remove(u"geometry"_s); }

private slots:
    void initTestCase()
    {
        use_private_home(home);
        QVERIFY(dir.isValid());
    }
    void init() { forget_geometry(); }

    void layout_and_texts()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), u"Sablewick  v1.0.0"_s);
        QCOMPARE(window.minimumSize(), QSize(680, 560));
        QCOMPARE(window.tabs->count(), 3);
        QCOMPARE(window.tabs->tabText(0), u"⚡  Encode"_s);
        QCOMPARE(window.tabs->tabText(1), u"🔍  Decode"_s);
        QCOMPARE(window.tabs->tabText(2), u"ℹ   About"_s);
        QCOMPARE(window.tabs->widget(0), window.encode_tab);
        QCOMPARE(window.tabs->widget(1), window.decode_tab);
        QCOMPARE(window.tabs->widget(2), window.info_tab);
        QCOMPARE(window.tabs->currentIndex(), 0);
        QCOMPARE(window.statusBar(), window.status);

        const auto *name = window.findChild<QLabel *>(u"header_label"_s);
        QVERIFY(name);
        QCOMPARE(name->text(), u"Sablewick"_s);
        QWidget *header = name->parentWidget();
        QCOMPARE(header->height(), 64);
        QCOMPARE(header->maximumHeight(), 64);
        QStringList header_texts;
        for (const QLabel *label : header->findChildren<QLabel *>())
            header_texts << label->text();
        QStringList expected{u"☠"_s, u"Sablewick"_s, u"Orrinvale Software  ·  v1.0.0"_s};
        if (!StegoEngine::HAS_IMAGING)
            expected << u"⚠  Qt image codecs not installed — image steg disabled"_s;
        QCOMPARE(header_texts, expected);

        const auto titles = [](const QWidget *tab) {
            QStringList found;
            for (const QGroupBox *box : tab->findChildren<QGroupBox *>())
                found << box->title();
            return found;
        };
        QCOMPARE(titles(window.encode_tab),
                 (QStringList{u"Carrier File  (the host)"_s, u"Secret Message"_s, u"Output File"_s}));
        QCOMPARE(titles(window.decode_tab),
                 (QStringList{u"Steg File  (contains hidden message)"_s, u"Extracted Message"_s}));
        QCOMPARE(titles(window.info_tab), (QStringList{u"What is Steganography?"_s, u"Supported Methods"_s,
                                                       u"Capacity Guide"_s, u"Tips"_s}));
        const QList<QPushButton *> primary = window.findChildren<QPushButton *>(u"primary_btn"_s);
        QCOMPARE(primary.size(), 2);
    }

    void about_bodies_are_plain_text()
    {
        InfoTab info;
        const QList<QLabel *> bodies = info.findChildren<QLabel *>(u"sub_label"_s);
        QCOMPARE(bodies.size(), 4);
        for (const QLabel *body : bodies) {
            QCOMPARE(body->textFormat(), Qt::PlainText);
            QVERIFY(body->wordWrap());
        }
        QVERIFY(bodies[1]->text().contains(u"IMAGE (PNG, BMP, TIFF, GIF, WEBP)\n  → LSB"_s));
        QVERIFY(bodies[1]->text().contains(u"playback.\n\nTEXT"_s));
        QVERIFY(bodies[3]->text().endsWith(
            u"\n  by a hex editor — use image/audio LSB for covert operations."_s));
    }

    void status_bar_shows_tab_messages()
    {
        MainWindow window;
        QCOMPARE(window.status->currentMessage(), u"Ready."_s);
        QTest::qWait(50);
        QCOMPARE(window.status->currentMessage(), u"Ready."_s); // no timeout
        emit window.encode_tab->status_msg(u"⚠  from encode"_s, 100);
        QCOMPARE(window.status->currentMessage(), u"⚠  from encode"_s);
        QTRY_COMPARE(window.status->currentMessage(), QString());
        emit window.decode_tab->status_msg(u"✔  from decode"_s, 100);
        QCOMPARE(window.status->currentMessage(), u"✔  from decode"_s);
        QTRY_COMPARE(window.status->currentMessage(), QString());
        QTest::qWait(50);
        QCOMPARE(window.status->currentMessage(), QString()); // "Ready." does not come back
    }

    void centred_position_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("full hd") << QSize(1920, 1080) << QPoint(560, 220);
        QTest::newRow("odd width") << QSize(1281, 1024) << QPoint(240, 192);
        QTest::newRow("narrow screen floors down") << QSize(701, 639) << QPoint(-50, -1);
        QTest::newRow("exact fit") << QSize(800, 640) << QPoint(0, 0);
    }
    void centred_position()
    {
        QFETCH(QSize, available);
        QFETCH(QPoint, position);
        QCOMPARE(MainWindow::_centred_position(available, QSize(800, 640)), position);
    }

    void first_run_is_centred()
    {
        MainWindow window;
        QCOMPARE(window.size(), QSize(800, 640));
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        QCOMPARE(window.pos(), MainWindow::_centred_position(available, QSize(800, 640)));
    }

    void geometry_saved_on_close_and_restored()
    {
        QRect before;
        {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(40, 30, 700, 570);
            QTRY_COMPARE(window.geometry(), QRect(40, 30, 700, 570));
            before = window.geometry();
            QVERIFY(QSettings(ORG_NAME, APP_NAME).value(u"geometry"_s).toByteArray().isEmpty());
            QVERIFY(window.close());
        }
        QVERIFY(!QSettings(ORG_NAME, APP_NAME).value(u"geometry"_s).toByteArray().isEmpty());
        MainWindow again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), before);
    }

    // The window goes away while an encode still runs: the job finishes its
    // output, nothing aborts.
    void closing_waits_for_running_job()
    {
        const QString carrier = dir.filePath(u"large.dat"_s);
        const QByteArray bytes(32 * 1024 * 1024, 'L');
        QVERIFY(write_file(carrier, bytes));
        const QString output = dir.filePath(u"large_steg.dat"_s);
        auto window = std::make_unique<MainWindow>();
        window->show();
        window->encode_tab->carrier_picker->path_edit->setText(carrier);
        QCOMPARE(window->encode_tab->output_picker->get_path(), output);
        window->encode_tab->msg_edit->setPlainText(u"still here"_s);
        ModalWatcher watcher;
        QTest::mouseClick(window->encode_tab->encode_btn, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(output)); // written atomically, so the job is still running
        QVERIFY(window->close());
        window.reset();
        QCOMPARE(QFileInfo(output).size(), bytes.size() + 10 + 10);
        QCOMPARE(StegoEngine::decode(output).text, u"still here"_s);
        QTest::qWait(50);
        QCOMPARE(watcher.seen, 0); // the result of a closed window opens no box
    }
};

QTEST_MAIN(MainWindowTest)
#include "gui_main_window_test.moc"
