#include "file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errno_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString not_regular(const QString &path, mode_t mode)
{
    const QString what = S_ISDIR(mode)                    ? QStringLiteral("a directory")
                         : S_ISFIFO(mode)                 ? QStringLiteral("a named pipe")
                         : S_ISCHR(mode) || S_ISBLK(mode) ? QStringLiteral("a device")
                         : S_ISSOCK(mode)                 ? QStringLiteral("a socket")
                                                          : QStringLiteral("not a regular file");
    return QStringLiteral("Cannot read '%1': it is %2, not a regular file.").arg(path, what);
}

} // namespace

QString FileIo::check_regular_file(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("Cannot open '%1': %2").arg(path, errno_text());
    if (!S_ISREG(st.st_mode))
        return not_regular(path, st.st_mode);
    return {};
}

QString FileIo::read_all(const QString &path, QByteArray &out)
{
    out.clear();
    // O_NONBLOCK so that opening a FIFO cannot hang; the type is then checked
    // on the descriptor itself, so a file swapped in after a check is caught.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("Cannot open '%1': %2").arg(path, errno_text());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("Cannot read '%1': %2").arg(path, errno_text());
    if (!S_ISREG(st.st_mode))
        return not_regular(path, st.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    try {
        // One byte more than the file holds, so the read that sees the end
        // of a file that did not grow needs no larger buffer.
        qsizetype capacity = qsizetype(st.st_size) + 1;
        out.resize(capacity);
        qsizetype used = 0;
        for (;;) {
            if (used == capacity) {
                // The file may have grown since fstat; read on until EOF.
                capacity = capacity + capacity / 2 + 4096;
                out.resize(capacity);
            }
            const ssize_t n = ::read(fd, out.data() + used, std::size_t(capacity - used));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const QString err = QStringLiteral("Cannot read '%1': %2").arg(path, errno_text());
                out.clear();
                return err;
            }
            if (n == 0)
                break;
            used += n;
        }
        out.truncate(used);
    } catch (const std::bad_alloc &) {
        out.clear();
        return QStringLiteral("Cannot read '%1': not enough memory for a file of %2 bytes.")
            .arg(path)
            .arg(qint64(st.st_size));
    }
    return {};
}

QString FileIo::write_atomic(const QString &path, const QByteArray &data)
{
    return write_atomic(path, {QByteArrayView(data)});
}

QString FileIo::write_atomic(const QString &path, std::initializer_list<QByteArrayView> pieces)
{
    // A directory (or a link to one) at the output path is never replaced.
    const QFileInfo target(path);
    if (target.exists() && target.isDir())
        return QStringLiteral("Cannot write '%1': it is a directory.").arg(path);

    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a write that fails reports the system's reason ("File too
    // large", "No space left on device"); a failure while Qt flushes its own
    // buffer comes back as "Unknown error".
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString());

    // QSaveFile::commit() has been seen to report success after a short
    // write on a full disk, leaving an empty file behind. So every write and
    // the flush are checked here, and the temporary file is dropped on any
    // failure before commit() can rename it over the old file.
    qint64 left = 0;
    for (const QByteArrayView piece : pieces) {
        const char *p = piece.data();
        left = piece.size();
        while (left > 0) {
            const qint64 n = file.write(p, left);
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        if (left > 0)
            break;
    }
    if (left > 0 || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Cannot write '%1': %2").arg(path, reason);
    }
    if (!file.commit())
        return QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString());
    return {};
}
