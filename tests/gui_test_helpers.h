#pragma once

// Shared by the window tests: a private settings store, a watcher that
// closes modal dialogs (and remembers what they said), small fixtures.

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <functional>

// How long a test waits for a job's result. Only a ceiling: the wait ends
// as soon as the result is there, and a loaded machine may need many times
// the few milliseconds a job takes alone.
constexpr int JOB_MS = 120000;

// Settings and other per-user files go to a temp folder, never the real home.
inline void use_private_home(const QTemporaryDir &home)
{
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    QStandardPaths::setTestModeEnabled(true);
    // Closing a test's window must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Polls for the active modal dialog, records it, lets `on_seen` act on it,
// then rejects it if it is still open.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<void(QDialog *)> on_seen = {}) : _on_seen(std::move(on_seen))
    {
        connect(&_timer, &QTimer::timeout, this, &ModalWatcher::_poll);
        _timer.start(10);
    }

    int seen = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;

private:
    void _poll()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        ++seen;
        title = dialog->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            text = box->text();
            icon = box->icon();
            format = box->textFormat();
        }
        if (_on_seen)
            _on_seen(dialog);
        if (dialog->isVisible())
            dialog->reject();
    }

    QTimer _timer;
    std::function<void(QDialog *)> _on_seen;
};

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Canonical PCM WAVE file of silence.
inline QByteArray wav_bytes(quint32 frames, quint16 channels, quint16 bits = 16)
{
    const auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const quint16 width = bits / 8;
    const quint32 data_size = frames * channels * width;
    QByteArray wav = "RIFF" + le32(36 + data_size) + "WAVE";
    wav += "fmt " + le32(16) + le16(1) + le16(channels) + le32(8000) + le32(8000 * channels * width) +
           le16(channels * width) + le16(bits);
    wav += "data" + le32(data_size) + QByteArray(data_size, '\0');
    return wav;
}

// What the end-of-file method leaves: carrier, marker, length, message.
inline QByteArray with_trailer(const QByteArray &carrier, const QString &message)
{
    const QByteArray payload = message.toUtf8();
    QByteArray length(4, 0);
    qToBigEndian(quint32(payload.size()), length.data());
    return carrier + QByteArray("\xDE\xAD\xBE\xEF\xCA\xFE", 6) + length + payload;
}
