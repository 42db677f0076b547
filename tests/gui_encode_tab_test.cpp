// EncodeTab: live method, capacity and proposal; refusals; jobs through the
// button, with their status messages and boxes.

#include "encode_tab.h"
#include "file_picker_row.h"
#include "gui_test_helpers.h"
#include "path_edit.h"
#include "stego_engine.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class EncodeTabTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QTemporaryDir dir;
    std::unique_ptr<EncodeTab> tab;

    QString in_dir(QString s) const { return s.replace(u"{dir}"_s, dir.path()); }

private slots:
    void initTestCase()
    {
        use_private_home(home);
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
        QImage photo(1920, 1080, QImage::Format_RGB32);
        photo.fill(QColor(90, 60, 30));
        QVERIFY(photo.save(dir.filePath(u"cat.JPG"_s), "JPG"));
        QVERIFY(photo.save(dir.filePath(u"photo.jpeg"_s), "JPG"));
        QImage grey(1920, 1080, QImage::Format_Grayscale8);
        grey.fill(128);
        QVERIFY(grey.save(dir.filePath(u"grey.png"_s)));
        QImage small(64, 64, QImage::Format_RGB32);
        small.fill(QColor(200, 10, 10));
        QVERIFY(small.save(dir.filePath(u"small.jpg"_s), "JPG"));
        QVERIFY(small.scaled(4, 4).save(dir.filePath(u"tiny.png"_s)));
        QVERIFY(write_file(dir.filePath(u"song.WAV"_s), wav_bytes(8000, 1)));
        QVERIFY(write_file(dir.filePath(u"notes.md"_s), "hello"));
        QVERIFY(write_file(dir.filePath(u"tool"_s), QByteArray(1024 * 1024, '\x7f')));
        QVERIFY(write_file(dir.filePath(u"data.bin"_s), QByteArray(1000, 'd')));
        for (const QString &name : {u".bashrc"_s, u"name."_s, u"archive.tar.gz"_s})
            QVERIFY(write_file(dir.filePath(name), "x"));
        QVERIFY(QDir(dir.path()).mkdir(u"pics"_s));
        // Opening a FIFO would block the window until someone writes to it.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(u"pipe.bin"_s)).constData(), 0600), 0);
    }
    void init() { tab = std::make_unique<EncodeTab>(); }
    void cleanup() { tab.reset(); }

    void initial_state()
    {
        QCOMPARE(tab->capacity_label->text(), u"Capacity: —"_s);
        QCOMPARE(tab->method_label->text(), u"Method: —"_s);
        QCOMPARE(tab->char_label->text(), u"0 chars / 0 bytes"_s);
        QVERIFY(tab->progress->isHidden());
        QCOMPARE(tab->progress->value(), 0);
        QCOMPARE(tab->encode_btn->text(), u"⚡  ENCODE MESSAGE"_s);
        QCOMPARE(tab->encode_btn->objectName(), u"primary_btn"_s);
        QCOMPARE(tab->carrier_picker->path_edit->placeholderText(), u"Select file to hide message in…"_s);
        QCOMPARE(tab->output_picker->path_edit->placeholderText(), u"Where to save the steg file…"_s);
        QCOMPARE(tab->msg_edit->placeholderText(), u"Type your secret message here…"_s);
    }

    void carrier_shows_method_capacity_and_proposal_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("capacity"); // empty: not checked
        QTest::addColumn<QString>("proposal");
        const QString image = u"Method: IMAGE LSB"_s, eof = u"Method: EOF binary append"_s;
        QTest::newRow("jpeg upper case")
            << u"{dir}/cat.JPG"_s << image << u"Capacity: ~777,600 bytes (image LSB)"_s
            << u"{dir}/cat_steg.png"_s;
        QTest::newRow("jpeg relative") << u"photo.jpeg"_s << image << u""_s << u"photo_steg.png"_s;
        QTest::newRow("grey png") << u"{dir}/grey.png"_s << image << u"Capacity: ~259,200 bytes (image LSB)"_s
                                  << u"{dir}/grey_steg.png"_s;
        QTest::newRow("wav upper case")
            << u"{dir}/song.WAV"_s << u"Method: AUDIO LSB"_s << u"Capacity: ~1,000 bytes (audio LSB)"_s
            << u"{dir}/song_steg.WAV"_s;
        QTest::newRow("markdown") << u"{dir}/notes.md"_s << u"Method: Zero-width Unicode"_s
                                  << u"Capacity: Unlimited (zero-width injection, carrier 5 B)"_s
                                  << u"{dir}/notes_steg.md"_s;
        QTest::newRow("no extension")
            << u"{dir}/tool"_s << eof << u"Capacity: Unlimited (EOF append, carrier 1,048,576 B)"_s
            << u"{dir}/tool_steg"_s;
        QTest::newRow("dot file") << u"{dir}/.bashrc"_s << eof << u""_s << u"{dir}/.bashrc_steg"_s;
        QTest::newRow("trailing dot") << u"{dir}/name."_s << eof << u""_s << u"{dir}/name._steg"_s;
        QTest::newRow("double extension")
            << u"{dir}/archive.tar.gz"_s << eof << u""_s << u"{dir}/archive.tar_steg.gz"_s;
        QTest::newRow("directory") << u"{dir}/pics"_s << eof << u""_s << u"{dir}/pics_steg"_s;
        QTest::newRow("directory with slash") << u"{dir}/pics/"_s << eof << u""_s << u"{dir}/pics_steg"_s;
        QTest::newRow("fifo is never opened")
            << u"{dir}/pipe.bin"_s << eof << u""_s << u"{dir}/pipe_steg.bin"_s;
        QTest::newRow("leading dot slash") << u"./cat.JPG"_s << image << u""_s << u"cat_steg.png"_s;
        QTest::newRow("repeated separators")
            << u"{dir}//./notes.md"_s << u"Method: Zero-width Unicode"_s << u""_s << u"{dir}/notes_steg.md"_s;
    }
    void carrier_shows_method_capacity_and_proposal()
    {
        QFETCH(QString, typed);
        QFETCH(QString, method);
        QFETCH(QString, capacity);
        QFETCH(QString, proposal);
        tab->output_picker->set_path(u"typed earlier.bin"_s);
        tab->carrier_picker->path_edit->setText(in_dir(typed));
        QCOMPARE(tab->method_label->text(), method);
        if (!capacity.isEmpty())
            QCOMPARE(tab->capacity_label->text(), capacity);
        else
            QVERIFY(tab->capacity_label->text().startsWith(u"Capacity: "));
        QCOMPARE(tab->output_picker->path_edit->text(), in_dir(proposal));
    }

    void carrier_that_names_nothing_resets_labels_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << u""_s;
        QTest::newRow("missing") << u"{dir}/missing.png"_s;
        QTest::newRow("trailing space") << u"{dir}/notes.md "_s;
    }
    void carrier_that_names_nothing_resets_labels()
    {
        QFETCH(QString, typed);
        tab->carrier_picker->path_edit->setText(dir.filePath(u"tool"_s));
        tab->output_picker->set_path(u"mine.bin"_s);
        tab->carrier_picker->path_edit->setText(in_dir(typed));
        QCOMPARE(tab->method_label->text(), u"Method: —"_s);
        QCOMPARE(tab->capacity_label->text(), u"Capacity: —"_s);
        QCOMPARE(tab->output_picker->path_edit->text(), u"mine.bin"_s);
    }

    // Every prefix that names something updates the proposal; the others
    // only reset the labels.
    void typing_follows_every_prefix()
    {
        const QString target = dir.filePath(u"tool"_s);
        QStringList proposals;
        connect(tab->output_picker->path_edit, &QLineEdit::textChanged, this,
                [&](const QString &text) { proposals << text; });
        QStringList expected;
        for (qsizetype n = 1; n <= target.size(); ++n) {
            const QString prefix = target.left(n);
            if (QFileInfo::exists(prefix)) {
                const QString proposal =
                    EncodeTab::_proposed_output(prefix, StegoEngine::detect_method(prefix));
                if (expected.isEmpty() || expected.last() != proposal)
                    expected << proposal;
            }
        }
        QTest::keyClicks(tab->carrier_picker->path_edit, target);
        QCOMPARE(proposals, expected);
        QCOMPARE(proposals.last(), dir.filePath(u"tool_steg"_s));
        QCOMPARE(tab->method_label->text(), u"Method: EOF binary append"_s);

        QTest::keyClicks(tab->carrier_picker->path_edit, u"x"_s);
        QCOMPARE(tab->method_label->text(), u"Method: —"_s);
        QCOMPARE(tab->capacity_label->text(), u"Capacity: —"_s);
        QCOMPARE(tab->output_picker->path_edit->text(), dir.filePath(u"tool_steg"_s));
    }

    void message_counts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("label");
        QTest::newRow("accent") << u"héllo"_s << u"5 chars / 6 bytes"_s;
        QTest::newRow("thousands") << QString(1234, u'a') << u"1,234 chars / 1,234 bytes"_s;
        QTest::newRow("astral code points") << u"😀😀"_s << u"2 chars / 8 bytes"_s;
        QTest::newRow("line breaks") << u"a\nb"_s << u"3 chars / 3 bytes"_s;
    }
    void message_counts()
    {
        QFETCH(QString, message);
        QFETCH(QString, label);
        tab->msg_edit->setPlainText(message);
        QCOMPARE(tab->char_label->text(), label);
        tab->msg_edit->clear();
        QCOMPARE(tab->char_label->text(), u"0 chars / 0 bytes"_s);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("status");
        const QString select = u"⚠  Please select a carrier file."_s;
        const QString not_found = u"⚠  Carrier file not found."_s;
        const QString empty = u"⚠  Message is empty."_s;
        const QString no_output = u"⚠  Please specify an output path."_s;
        QTest::newRow("all empty") << u""_s << u""_s << u""_s << select;
        QTest::newRow("blank carrier") << u"   "_s << u"hi"_s << u"{dir}/o.bin"_s << select;
        QTest::newRow("missing carrier")
            << u"{dir}/missing.bin"_s << u"hi"_s << u"{dir}/o.bin"_s << not_found;
        QTest::newRow("missing carrier first") << u"{dir}/missing.bin"_s << u""_s << u""_s << not_found;
        QTest::newRow("empty message") << u"{dir}/data.bin"_s << u""_s << u"{dir}/o.bin"_s << empty;
        QTest::newRow("empty message first") << u"{dir}/data.bin"_s << u""_s << u""_s << empty;
        QTest::newRow("empty output") << u"{dir}/data.bin"_s << u"hi"_s << u""_s << no_output;
        QTest::newRow("blank output") << u"{dir}/data.bin"_s << u"hi"_s << u" \t "_s << no_output;
    }
    void refusals()
    {
        QFETCH(QString, carrier);
        QFETCH(QString, message);
        QFETCH(QString, output);
        QFETCH(QString, status);
        tab->carrier_picker->path_edit->setText(in_dir(carrier));
        tab->msg_edit->setPlainText(message);
        tab->output_picker->set_path(in_dir(output));
        QSignalSpy statuses(tab.get(), &EncodeTab::status_msg);
        QTest::mouseClick(tab->encode_btn, Qt::LeftButton);
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses.first().at(0).toString(), status);
        QCOMPARE(statuses.first().at(1).toInt(), 4000);
        QVERIFY(tab->encode_btn->isEnabled());
        QVERIFY(tab->progress->isHidden());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"o.bin"_s)));
    }

    void encode_through_button_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("output"); // empty: the proposal
        QTest::addColumn<QString>("written");
        QTest::newRow("binary") << u"{dir}/data.bin"_s << u"meet at noon"_s << u""_s
                                << u"{dir}/data_steg.bin"_s;
        QTest::newRow("text") << u"{dir}/notes.md"_s << u"meet at noon"_s << u""_s
                              << u"{dir}/notes_steg.md"_s;
        QTest::newRow("blank message")
            << u"{dir}/data.bin"_s << u" \n "_s << u"{dir}/blank.bin"_s << u"{dir}/blank.bin"_s;
        QTest::newRow("carrier with trailing space")
            << u"{dir}/data.bin "_s << u"x"_s << u"{dir}/trimmed.bin"_s << u"{dir}/trimmed.bin"_s;
        QTest::newRow("jpeg proposal")
            << u"{dir}/small.jpg"_s << u"héllo <b>"_s << u""_s << u"{dir}/small_steg.png"_s;
        QTest::newRow("jpeg output renamed")
            << u"{dir}/small.jpg"_s << u"hello"_s << u"{dir}/chosen.JPG"_s << u"{dir}/chosen.png"_s;
    }
    void encode_through_button()
    {
        QFETCH(QString, carrier);
        QFETCH(QString, message);
        QFETCH(QString, output);
        QFETCH(QString, written);
        written = in_dir(written);
        tab->carrier_picker->path_edit->setText(in_dir(carrier));
        tab->msg_edit->setPlainText(message);
        if (!output.isEmpty())
            tab->output_picker->set_path(in_dir(output));
        const QString output_field = tab->output_picker->path_edit->text();

        QSignalSpy statuses(tab.get(), &EncodeTab::status_msg);
        bool progress_while_running = false;
        connect(tab->progress, &QProgressBar::valueChanged, this,
                [&](int value) { progress_while_running |= value > 0 && !tab->progress->isHidden(); });
        qsizetype statuses_at_box = -1;
        bool idle_at_box = false;
        ModalWatcher watcher([&](QDialog *) {
            statuses_at_box = statuses.size();
            idle_at_box = tab->encode_btn->isEnabled() && tab->progress->isHidden();
        });

        QTest::mouseClick(tab->encode_btn, Qt::LeftButton);
        QVERIFY(!tab->encode_btn->isEnabled());
        QVERIFY(!tab->progress->isHidden());
        QCOMPARE(tab->progress->value(), 0);

        QTRY_COMPARE(watcher.seen, 1);
        QCOMPARE(watcher.title, u"Success"_s);
        QCOMPARE(watcher.text, u"Message hidden successfully!\n\nOutput: "_s + written);
        QCOMPARE(watcher.icon, QMessageBox::Information);
        QCOMPARE(watcher.format, Qt::PlainText);
        QCOMPARE(statuses_at_box, 1); // the status is shown behind the box
        QVERIFY(idle_at_box);
        QCOMPARE(statuses.first().at(0).toString(), u"✔  Encoded successfully → "_s + written);
        QCOMPARE(statuses.first().at(1).toInt(), 8000);
        QVERIFY(progress_while_running);
        QCOMPARE(tab->progress->value(), 100);
        QVERIFY(tab->progress->isHidden());
        QVERIFY(tab->encode_btn->isEnabled());
        // Fields keep their contents; the output field is not rewritten.
        QCOMPARE(tab->msg_edit->toPlainText(), message);
        QCOMPARE(tab->output_picker->path_edit->text(), output_field);
        QCOMPARE(StegoEngine::decode(written).text, message);
        QCOMPARE(statuses.size(), 1);
    }

    void failed_encode_data()
    {
        QTest::addColumn<QString>("carrier");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("output");
        QTest::newRow("missing output folder") << u"{dir}/data.bin"_s << u"x"_s << u"{dir}/no/such/o.bin"_s;
        QTest::newRow("message too large") << u"{dir}/tiny.png"_s << QString(100, u'm') << u"{dir}/big.png"_s;
    }
    void failed_encode()
    {
        QFETCH(QString, carrier);
        QFETCH(QString, message);
        QFETCH(QString, output);
        tab->carrier_picker->path_edit->setText(in_dir(carrier));
        tab->msg_edit->setPlainText(message);
        tab->output_picker->set_path(in_dir(output));
        QSignalSpy statuses(tab.get(), &EncodeTab::status_msg);
        ModalWatcher watcher;
        QTest::mouseClick(tab->encode_btn, Qt::LeftButton);
        QTRY_COMPARE(watcher.seen, 1);
        QCOMPARE(watcher.title, u"Encode Failed"_s);
        QCOMPARE(watcher.icon, QMessageBox::Critical);
        QVERIFY(!watcher.text.isEmpty());
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses.first().at(0).toString(), u"✖  Encode failed: "_s + watcher.text);
        QCOMPARE(statuses.first().at(1).toInt(), 8000);
        QVERIFY(tab->encode_btn->isEnabled());
        QVERIFY(tab->progress->isHidden());
        QVERIFY(!QFileInfo::exists(in_dir(output)));
    }
};

QTEST_MAIN(EncodeTabTest)
#include "gui_encode_tab_test.moc"
