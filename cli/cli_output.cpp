#include "cli_output.h"

#include "carrier_notes.h"
#include "cli_app.h"
#include "library_chatter.h"
#include "stop_signal.h"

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

int CliOutput::failure(const QString &text)
{
    error(text);
    return CliApp::EXIT_FAILED;
}

int CliOutput::job_failure(const QString &text)
{
    error(text);
    return StopSignal::received() ? StopSignal::exit_code() : CliApp::EXIT_FAILED;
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
    return reason.isEmpty() ? CliApp::EXIT_OK : failure(u"cannot write to standard output: "_s + reason);
}

QByteArray CliOutput::note_lines(const QList<CarrierNote> &notes)
{
    QByteArray out;
    for (const CarrierNote &note : notes)
        out += "note: " + note.text.toUtf8() + '\n';
    return out;
}
