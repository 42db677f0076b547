#include "fuzz_file.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string folder;

} // namespace

void FuzzFile::init(int *argc, char ***argv)
{
    // Lives for the whole run: plugin loading and QImageReader's format
    // lookup go through the application's library paths.
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    (void)app;
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0)
        base = QDir::tempPath().toStdString();
    std::string templ = base + "/sablewick-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    folder = templ;
    // Removes the folder's files on a normal exit; a crash leaves them for
    // inspection, next to the reproducer libFuzzer writes.
    std::atexit([] { QDir(QString::fromStdString(folder)).removeRecursively(); });
}

QString FuzzFile::path(const char *name)
{
    return QString::fromStdString(folder + "/" + name);
}

QString FuzzFile::write(const char *name, const std::uint8_t *data, std::size_t size)
{
    const std::string p = folder + "/" + name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        done += std::size_t(n);
    }
    ::close(fd);
    return QString::fromStdString(p);
}
