#include "cli_output.h"

#include "carrier_notes.h"
#include "cli_app.h"
#include "library_chatter.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString CliOutput::write(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        p += n;
        left -= n;
    }
    return {};
}

void CliOutput::to_stderr(const QByteArray &bytes)
{
    write(LibraryChatter::own_stderr(), bytes);
}

void CliOutput::error(const QString &text)
{
    to_stderr("sablewick-cli: " + text.toUtf8() + '\n');
}

int CliOutput::usage_error(const QString &text)
{
    error(text);
    to_stderr("Try 'sablewick-cli --help' for more information.\n");
    return CliApp::EXIT_USAGE;
}

int CliOutput::result(const QByteArray &bytes)
{
    const QString reason = write(STDOUT_FILENO, bytes);
    if (!reason.isEmpty()) {
        error(u"cannot write to standard output: "_s + reason);
        return CliApp::EXIT_FAILED;
    }
    return CliApp::EXIT_OK;
}

QByteArray CliOutput::note_lines(const QList<CarrierNote> &notes)
{
    QByteArray out;
    for (const CarrierNote &note : notes)
        out += "note: " + note.text.toUtf8() + '\n';
    return out;
}
