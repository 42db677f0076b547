#include "cli_app.h"

#include "file_io.h"
#include "job_cancelled.h"
#include "stego_engine.h"
#include "utf8.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number)
{
    stop_signal = signal_number;
}

int stopped_exit_code()
{
    return CliApp::EXIT_SIGNAL_BASE + int(stop_signal);
}

// Writes every byte or reports the reason; stdout may be a pipe or a full disk.
QString write_fd(int fd, const QByteArray &data)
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

void print_error(const QString &text)
{
    write_fd(STDERR_FILENO, "sablewick-cli: " + text.toUtf8() + '\n');
}

int usage_error(const QString &text)
{
    print_error(text);
    write_fd(STDERR_FILENO, "Try 'sablewick-cli --help' for more information.\n");
    return CliApp::EXIT_USAGE;
}

// The requested output, and nothing else, goes to stdout.
int print_result(const QByteArray &bytes)
{
    const QString error = write_fd(STDOUT_FILENO, bytes);
    if (!error.isEmpty()) {
        print_error(u"cannot write to standard output: "_s + error);
        return CliApp::EXIT_FAILED;
    }
    return CliApp::EXIT_OK;
}

QString read_stdin(QByteArray &out)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, n);
        else if (n == 0)
            return {};
        else if (errno == EINTR && stop_signal != 0)
            return {};
        else if (errno != EINTR)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
}

// A one-line bar on stderr, redrawn in place with \r, only when a person
// watches a terminal; logs and pipes get nothing.
class ProgressBar {
public:
    explicit ProgressBar(const char *label) : _label(label), _enabled(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Draws the bar and is where a stop signal ends the job. At 100 the
    // output is already written, so the job keeps its result.
    ProgressCallback callback()
    {
        return [this](int percent) {
            if (_enabled)
                _draw(percent);
            if (stop_signal != 0 && percent < 100)
                throw JobCancelled();
        };
    }

    // Ends the bar's line so that whatever follows starts on a fresh one.
    void finish()
    {
        if (_drawn)
            write_fd(STDERR_FILENO, "\n");
        _drawn = false;
    }

private:
    static constexpr int WIDTH = 30;

    void _draw(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        if (_drawn && percent == _last)
            return;
        _last = percent;
        _drawn = true;
        const int filled = percent * WIDTH / 100;
        QByteArray line = "\r" + QByteArray(_label) + " [";
        line += QByteArray(filled, '#') + QByteArray(WIDTH - filled, '-');
        line += "] " + QByteArray::number(percent).rightJustified(3, ' ') + '%';
        write_fd(STDERR_FILENO, line);
    }

    const char *_label;
    bool _enabled;
    bool _drawn = false;
    int _last = -1;
};

const QString DESCRIPTION = uR"(Hides a short text message inside an ordinary file, or reads it back.
The carrier's extension chooses the method: image, audio, text or binary.
Messages are stored in the clear: anyone with the program can read them.

Verbs:
  method PATH                       print the method chosen for PATH and,
                                    on a second line, why it would refuse
                                    that file, if its headers tell
  capacity PATH                     print the capacity estimate for PATH
  encode CARRIER OUTPUT [-m TEXT | -f FILE]
                                    hide a message (read from standard input
                                    when neither -m nor -f is given) and print
                                    the path actually written
  decode FILE [-o OUT]              write the hidden message, byte for byte,
                                    to standard output or to OUT

Messages must be UTF-8. Exit status: 0 success, 1 the operation failed,
2 usage error (including a message that is not valid UTF-8).)"_s;

struct Options {
    QCommandLineOption message{{u"m"_s, u"message"_s}, u"Message to hide (encode)."_s, u"text"_s};
    QCommandLineOption file{
        {u"f"_s, u"file"_s}, u"Read the message to hide from <file> (encode)."_s, u"file"_s};
    QCommandLineOption output{
        {u"o"_s, u"output"_s}, u"Write the decoded message to <file> (decode)."_s, u"file"_s};
};

// Which arguments are not valid UTF-8 matters for the wording only: either
// way the command is refused, since a replaced byte would hide a different
// message or name a different file.
QString invalid_argument_text(const QList<QByteArray> &raw_args, qsizetype i)
{
    const QByteArray &previous = raw_args.at(i - 1);
    if (previous == "-m" || previous == "--message" || raw_args.at(i).startsWith("--message="))
        return u"the message given with -m is not valid UTF-8"_s;
    return u"argument %1 is not valid UTF-8"_s.arg(i);
}

int run_encode(const QCommandLineParser &parser, const Options &opt, const QStringList &args)
{
    const QString &carrier = args.at(1);
    const QString &output = args.at(2);
    QString message;
    if (parser.isSet(opt.message)) {
        message = parser.value(opt.message);
    } else {
        QByteArray bytes;
        QString error;
        QString source;
        if (parser.isSet(opt.file)) {
            source = u"message file"_s;
            error = FileIo::read_all(parser.value(opt.file), bytes);
        } else {
            source = u"standard input"_s;
            if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1)
                write_fd(STDERR_FILENO, "Type the message, then press Ctrl-D.\n");
            error = read_stdin(bytes);
            if (stop_signal != 0)
                return stopped_exit_code();
        }
        if (!error.isEmpty())
            return usage_error(u"cannot read the %1: %2"_s.arg(source, error));
        if (!Utf8::is_valid(bytes.constData(), std::size_t(bytes.size())))
            return usage_error(u"the message from the %1 is not valid UTF-8"_s.arg(source));
        message = Utf8::decode(bytes);
    }

    ProgressBar bar("Encoding");
    const Result result = StegoEngine::encode(carrier, message, output, bar.callback());
    bar.finish();
    if (!result.ok && stop_signal != 0) {
        print_error(result.text);
        return stopped_exit_code();
    }
    if (!result.ok) {
        print_error(result.text);
        return CliApp::EXIT_FAILED;
    }
    return print_result(result.text.toUtf8() + '\n');
}

int run_decode(const QCommandLineParser &parser, const Options &opt, const QStringList &args)
{
    ProgressBar bar("Decoding");
    const Result result = StegoEngine::decode(args.at(1), bar.callback());
    bar.finish();
    if (!result.ok && stop_signal != 0) {
        print_error(result.text);
        return stopped_exit_code();
    }
    if (!result.ok) {
        print_error(result.text);
        return CliApp::EXIT_FAILED;
    }
    const QByteArray bytes = result.text.toUtf8();
    if (!parser.isSet(opt.output))
        return print_result(bytes);
    const QString error = FileIo::write_atomic(parser.value(opt.output), bytes);
    if (!error.isEmpty()) {
        print_error(error);
        return CliApp::EXIT_FAILED;
    }
    return CliApp::EXIT_OK;
}

// Qt names the program by the path it was started from; the help shows
// the name users type.
QString help_text(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    const qsizetype end = text.indexOf(u'\n');
    text.replace(0, end, u"Usage: sablewick-cli [options] <verb> [arguments]"_s);
    return text;
}

} // namespace

void CliApp::stop_on_signals()
{
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of standard input must return to see the signal.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A parent may have started us with them blocked; they must still stop
    // the job, and one that arrived before now is delivered here.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

int CliApp::run(const QList<QByteArray> &raw_args)
{
    QStringList args;
    for (qsizetype i = 0; i < raw_args.size(); ++i) {
        const QByteArray &raw = raw_args.at(i);
        if (i > 0 && !Utf8::is_valid(raw.constData(), std::size_t(raw.size())))
            return usage_error(invalid_argument_text(raw_args, i));
        args << Utf8::decode(raw);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Options opt;
    parser.addOptions({opt.message, opt.file, opt.output});
    parser.addPositionalArgument(u"verb"_s, u"method, capacity, encode or decode, then its arguments."_s,
                                 u"<verb> [arguments]"_s);

    if (!parser.parse(args))
        return usage_error(parser.errorText());
    // --help-all would add Qt's own options, which this program does not take.
    if (parser.isSet(help) || parser.isSet(u"help-all"_s))
        return print_result(help_text(parser).toUtf8());
    if (parser.isSet(version))
        return print_result(QCoreApplication::applicationName().toUtf8() + ' ' +
                            QCoreApplication::applicationVersion().toUtf8() + '\n');

    for (const QCommandLineOption *o : {&opt.message, &opt.file, &opt.output}) {
        if (parser.values(*o).size() > 1)
            return usage_error(u"-%1 given more than once"_s.arg(o->names().first()));
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage_error(u"no verb given (method, capacity, encode or decode)"_s);
    const QString &verb = positional.first();

    struct Verb {
        QString name;
        QString usage;
        qsizetype operands;
        QList<const QCommandLineOption *> allowed;
    };
    const QList<Verb> verbs = {
        {u"method"_s, u"method PATH"_s, 1, {}},
        {u"capacity"_s, u"capacity PATH"_s, 1, {}},
        {u"encode"_s, u"encode CARRIER OUTPUT [-m TEXT | -f FILE]"_s, 2, {&opt.message, &opt.file}},
        {u"decode"_s, u"decode FILE [-o OUT]"_s, 1, {&opt.output}},
    };
    const auto found =
        std::find_if(verbs.cbegin(), verbs.cend(), [&](const Verb &v) { return v.name == verb; });
    if (found == verbs.cend())
        return usage_error(u"unknown verb '%1' (method, capacity, encode or decode)"_s.arg(verb));

    if (positional.size() - 1 != found->operands)
        return usage_error(u"'%1' takes %2 argument(s); usage: sablewick-cli %3"_s.arg(
            verb, QString::number(found->operands), found->usage));
    for (const QCommandLineOption *o : {&opt.message, &opt.file, &opt.output}) {
        if (parser.isSet(*o) && !found->allowed.contains(o))
            return usage_error(u"-%1 is not an option of '%2'"_s.arg(o->names().first(), verb));
    }
    if (parser.isSet(opt.message) && parser.isSet(opt.file))
        return usage_error(u"-m and -f cannot be used together"_s);

    if (verb == u"method") {
        // A second line when the method would refuse this carrier, so that
        // a script learns it before trying.
        const QString refusal = StegoEngine::header_refusal(positional.at(1));
        return print_result(StegoEngine::detect_method(positional.at(1)).toUtf8() + '\n' +
                            (refusal.isEmpty() ? QByteArray() : refusal.toUtf8() + '\n'));
    }
    if (verb == u"capacity")
        return print_result(StegoEngine::capacity_info(positional.at(1)).toUtf8() + '\n');
    if (verb == u"encode")
        return run_encode(parser, opt, positional);
    return run_decode(parser, opt, positional);
}
