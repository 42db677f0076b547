#include "cli_app.h"

#include "envelope.h"
#include "carrier_notes.h"
#include "file_io.h"
#include "library_chatter.h"
#include "passphrase_input.h"
#include "job_cancelled.h"
#include "stego_engine.h"
#include "utf8.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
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
    write_fd(LibraryChatter::own_stderr(), "sablewick-cli: " + text.toUtf8() + '\n');
}

int usage_error(const QString &text)
{
    print_error(text);
    write_fd(LibraryChatter::own_stderr(), "Try 'sablewick-cli --help' for more information.\n");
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
    explicit ProgressBar(const char *label) : _label(label), _enabled(::isatty(LibraryChatter::own_stderr()) == 1) {}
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
            write_fd(LibraryChatter::own_stderr(), "\n");
        _drawn = false;
    }

private:
    static constexpr int WIDTH = 30;

    void _draw(int percent)
    {
        if (percent == StegoEngine::PROGRESS_BUSY) {
            _draw_busy();
            return;
        }
        percent = std::clamp(percent, 0, 100);
        if (_drawn && percent == _last)
            return;
        _last = percent;
        _drawn = true;
        const int filled = percent * WIDTH / 100;
        QByteArray line = "\r" + QByteArray(_label) + " [";
        line += QByteArray(filled, '#') + QByteArray(WIDTH - filled, '-');
        line += "] " + QByteArray::number(percent).rightJustified(3, ' ') + '%';
        write_fd(LibraryChatter::own_stderr(), line);
    }

    // Key derivation has no percentage; the line says what takes the time,
    // padded to the bar's width so that the next bar covers it.
    void _draw_busy()
    {
        _last = -1;
        _drawn = true;
        const QByteArray text = "\r" + QByteArray(_label) + ": deriving the key from the passphrase";
        write_fd(LibraryChatter::own_stderr(), text.leftJustified(qsizetype(std::strlen(_label)) + WIDTH + 9, ' '));
    }

    const char *_label;
    bool _enabled;
    bool _drawn = false;
    int _last = -1;
};

const QString DESCRIPTION = uR"(Hides a text message or a file inside an ordinary file, or reads it back.
The carrier's extension chooses the method: image, audio, text or binary.
Without a passphrase anyone with the program can read what is hidden; with
one it is sealed (Argon2id and XChaCha20-Poly1305).

Verbs:
  method PATH                       print the method chosen for PATH and,
                                    on a second line, why it would refuse
                                    that file, if its headers tell
  capacity PATH                     print the capacity estimate for PATH
  encode CARRIER OUTPUT [-m TEXT | -f FILE | --hide-file PATH]
         [--passphrase-file PF | --ask-passphrase] [--keep-metadata]
                                    hide a message (read from standard input
                                    when neither -m nor -f is given) or a
                                    file, sealed when a passphrase is given,
                                    and print the path actually written
  decode FILE [-o OUT] [--passphrase-file PF | --ask-passphrase] [--force] [--raw]
                                    write the hidden message, byte for byte,
                                    to standard output or to OUT; a hidden
                                    file goes to OUT or to its own name in
                                    the current folder, never replacing a
                                    file there without --force
  check CARRIER                     print a 'note: …' line for each thing an
                                    encode would not keep (transparency,
                                    metadata, line endings…); encode prints
                                    the same lines on standard error

Messages and passphrases must be UTF-8. Exit status: 0 success, 1 the
operation failed (also a wrong passphrase), 2 usage error (including a
message that is not valid UTF-8, or no terminal to ask a passphrase on).)"_s;

struct Options {
    QCommandLineOption message{{u"m"_s, u"message"_s}, u"Message to hide (encode)."_s, u"text"_s};
    QCommandLineOption file{
        {u"f"_s, u"file"_s}, u"Read the message to hide from <file> (encode)."_s, u"file"_s};
    QCommandLineOption output{
        {u"o"_s, u"output"_s}, u"Write the decoded message to <file> (decode)."_s, u"file"_s};
    QCommandLineOption hide_file{u"hide-file"_s, u"Hide the file at <path> instead of a message (encode)."_s,
                                 u"path"_s};
    QCommandLineOption passphrase_file{
        u"passphrase-file"_s, u"Seal or open with the first line of <file> as the passphrase."_s, u"file"_s};
    QCommandLineOption ask_passphrase{u"ask-passphrase"_s,
                                      u"Ask for the passphrase on the terminal (twice to encode)."_s};
    QCommandLineOption force{u"force"_s, u"Replace an existing file of the hidden file's name (decode)."_s};
    QCommandLineOption raw{u"raw"_s, u"Print the message exactly as stored, opening nothing (decode)."_s};
    QCommandLineOption keep_metadata{u"keep-metadata"_s,
                                     u"Keep the carrier's EXIF, XMP and text in an image output (encode)."_s};

    QList<const QCommandLineOption *> all() const
    {
        return {&message,        &file,  &output, &hide_file,    &passphrase_file,
                &ask_passphrase, &force, &raw,    &keep_metadata};
    }
};

// "-m" or "--hide-file", as the user would type it.
QString flag_name(const QCommandLineOption &o)
{
    const QString name = o.names().first(); // names() returns a temporary list
    return (name.size() == 1 ? u"-"_s : u"--"_s) + name;
}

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

// Wipes a passphrase on every way out of a verb.
struct WipeOnExit {
    QByteArray &secret;
    ~WipeOnExit() { Envelope::wipe(secret); }
};

// The passphrase from --passphrase-file or, with --ask-passphrase, from the
// terminal (twice when `confirm`). EXIT_OK, or the code to exit with.
int read_passphrase(const QCommandLineParser &parser, const Options &opt, bool confirm, QByteArray &out)
{
    if (parser.isSet(opt.passphrase_file)) {
        if (const QString error = PassphraseInput::from_file(parser.value(opt.passphrase_file), out);
            !error.isEmpty())
            return usage_error(u"cannot read the passphrase file: "_s + error);
    } else if (const QString error = PassphraseInput::ask(confirm, out); !error.isEmpty()) {
        return usage_error(error);
    }
    if (out.isEmpty())
        return usage_error(u"the passphrase is empty"_s);
    if (!Utf8::is_valid(out.constData(), std::size_t(out.size())))
        return usage_error(u"the passphrase is not valid UTF-8"_s);
    return CliApp::EXIT_OK;
}

QByteArray note_lines(const QList<CarrierNote> &notes)
{
    QByteArray out;
    for (const CarrierNote &note : notes)
        out += "note: " + note.text.toUtf8() + '\n';
    return out;
}

int run_check(const QString &carrier)
{
    QList<CarrierNote> notes;
    if (const QString error = CarrierNotes::collect(carrier, {}, notes); !error.isEmpty()) {
        print_error(error);
        return CliApp::EXIT_FAILED;
    }
    return print_result(note_lines(notes));
}

int run_encode(const QCommandLineParser &parser, const Options &opt, const QStringList &args)
{
    const QString &carrier = args.at(1);
    const QString &output = args.at(2);
    Payload payload;
    const WipeOnExit wipe{payload.passphrase};
    payload.seal = parser.isSet(opt.passphrase_file) || parser.isSet(opt.ask_passphrase);
    if (payload.seal) {
        if (const int code = read_passphrase(parser, opt, true, payload.passphrase); code != CliApp::EXIT_OK)
            return code;
    }

    if (parser.isSet(opt.hide_file)) {
        payload.file_path = parser.value(opt.hide_file);
    } else if (parser.isSet(opt.message)) {
        payload.text = parser.value(opt.message);
    } else {
        QByteArray bytes;
        QString error;
        QString source;
        if (parser.isSet(opt.file)) {
            source = u"message file"_s;
            error = FileIo::read_all(parser.value(opt.file), bytes);
        } else {
            source = u"standard input"_s;
            if (::isatty(STDIN_FILENO) == 1 && ::isatty(LibraryChatter::own_stderr()) == 1)
                write_fd(LibraryChatter::own_stderr(), "Type the message, then press Ctrl-D.\n");
            error = read_stdin(bytes);
            if (stop_signal != 0)
                return stopped_exit_code();
        }
        if (!error.isEmpty())
            return usage_error(u"cannot read the %1: %2"_s.arg(source, error));
        if (!Utf8::is_valid(bytes.constData(), std::size_t(bytes.size())))
            return usage_error(u"the message from the %1 is not valid UTF-8"_s.arg(source));
        payload.text = Utf8::decode(bytes);
    }

    // What will not survive is said before anything is written. A carrier
    // that cannot be read gets its reason from the encode itself.
    payload.options.keep_metadata = parser.isSet(opt.keep_metadata);
    QList<CarrierNote> notes;
    if (CarrierNotes::collect(carrier, output, notes, payload.options.keep_metadata).isEmpty())
        write_fd(LibraryChatter::own_stderr(), note_lines(notes));

    ProgressBar bar("Encoding");
    const Result result = StegoEngine::encode_payload(carrier, payload, output, bar.callback());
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

// A text message goes to standard output, or replaces OUT.
int write_message(const QCommandLineParser &parser, const Options &opt, const QByteArray &bytes)
{
    if (!parser.isSet(opt.output))
        return print_result(bytes);
    const QString error = FileIo::write_atomic(parser.value(opt.output), bytes);
    if (!error.isEmpty()) {
        print_error(error);
        return CliApp::EXIT_FAILED;
    }
    return CliApp::EXIT_OK;
}

// A hidden file replaces OUT, or goes to its stored name in the current
// folder, where nothing is replaced without --force: a name chosen by
// whoever made the carrier must not overwrite the user's files.
int write_hidden_file(const QCommandLineParser &parser, const Options &opt, const DecodeOutcome &found)
{
    const bool explicit_output = parser.isSet(opt.output);
    const QString path = explicit_output ? parser.value(opt.output) : found.file_name;
    struct stat st {};
    // lstat: a link of that name counts, even one that leads nowhere.
    if (!explicit_output && !parser.isSet(opt.force) &&
        ::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        print_error(u"'%1' already exists; use --force to replace it, or -o to write elsewhere"_s.arg(path));
        return CliApp::EXIT_FAILED;
    }
    if (const QString error = FileIo::write_atomic(path, found.file_data); !error.isEmpty()) {
        print_error(error);
        return CliApp::EXIT_FAILED;
    }
    write_fd(LibraryChatter::own_stderr(), u"hidden file %1 (%2 bytes)\n"_s
                                .arg(found.file_name, StegoEngine::_group_thousands(found.file_data.size()))
                                .toUtf8());
    return print_result(path.toUtf8() + '\n');
}

int run_decode(const QCommandLineParser &parser, const Options &opt, const QStringList &args)
{
    ProgressBar bar("Decoding");
    if (parser.isSet(opt.raw)) {
        const Result result = StegoEngine::decode(args.at(1), bar.callback());
        bar.finish();
        if (!result.ok) {
            print_error(result.text);
            return stop_signal != 0 ? stopped_exit_code() : CliApp::EXIT_FAILED;
        }
        return write_message(parser, opt, result.text.toUtf8());
    }

    QByteArray passphrase;
    const WipeOnExit wipe{passphrase};
    if (parser.isSet(opt.passphrase_file)) {
        if (const int code = read_passphrase(parser, opt, false, passphrase); code != CliApp::EXIT_OK)
            return code;
    }
    DecodeOutcome found = StegoEngine::decode_payload(args.at(1), passphrase, bar.callback());
    // Asked only once the message turns out to be sealed.
    if (found.kind == DecodeOutcome::Kind::NeedsPassphrase && parser.isSet(opt.ask_passphrase)) {
        bar.finish();
        if (const int code = read_passphrase(parser, opt, false, passphrase); code != CliApp::EXIT_OK)
            return code;
        found = StegoEngine::open_payload(found.stored, passphrase, bar.callback());
    }
    bar.finish();
    switch (found.kind) {
    case DecodeOutcome::Kind::Message:
        return write_message(parser, opt, found.text.toUtf8());
    case DecodeOutcome::Kind::HiddenFile:
        return write_hidden_file(parser, opt, found);
    default:
        print_error(found.text);
        return stop_signal != 0 ? stopped_exit_code() : CliApp::EXIT_FAILED;
    }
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
    for (const QCommandLineOption *o : opt.all())
        parser.addOption(*o);
    parser.addPositionalArgument(u"verb"_s, u"method, capacity, encode, decode or check, then its arguments."_s,
                                 u"<verb> [arguments]"_s);

    if (!parser.parse(args))
        return usage_error(parser.errorText());
    // --help-all would add Qt's own options, which this program does not take.
    if (parser.isSet(help) || parser.isSet(u"help-all"_s))
        return print_result(help_text(parser).toUtf8());
    if (parser.isSet(version))
        return print_result(QCoreApplication::applicationName().toUtf8() + ' ' +
                            QCoreApplication::applicationVersion().toUtf8() + '\n');

    for (const QCommandLineOption *o : opt.all()) {
        if (parser.values(*o).size() > 1)
            return usage_error(u"%1 given more than once"_s.arg(flag_name(*o)));
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage_error(u"no verb given (method, capacity, encode, decode or check)"_s);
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
        {u"encode"_s,
         u"encode CARRIER OUTPUT [-m TEXT | -f FILE | --hide-file PATH] "
         u"[--passphrase-file PF | --ask-passphrase] [--keep-metadata]"_s,
         2,
         {&opt.message, &opt.file, &opt.hide_file, &opt.passphrase_file, &opt.ask_passphrase,
          &opt.keep_metadata}},
        {u"decode"_s,
         u"decode FILE [-o OUT] [--passphrase-file PF | --ask-passphrase] [--force] [--raw]"_s,
         1,
         {&opt.output, &opt.passphrase_file, &opt.ask_passphrase, &opt.force, &opt.raw}},
        {u"check"_s, u"check CARRIER"_s, 1, {}},
    };
    const auto found =
        std::find_if(verbs.cbegin(), verbs.cend(), [&](const Verb &v) { return v.name == verb; });
    if (found == verbs.cend())
        return usage_error(u"unknown verb '%1' (method, capacity, encode, decode or check)"_s.arg(verb));

    if (positional.size() - 1 != found->operands)
        return usage_error(u"'%1' takes %2 argument(s); usage: sablewick-cli %3"_s.arg(
            verb, QString::number(found->operands), found->usage));
    for (const QCommandLineOption *o : opt.all()) {
        if (parser.isSet(*o) && !found->allowed.contains(o))
            return usage_error(u"%1 is not an option of '%2'"_s.arg(flag_name(*o), verb));
    }
    // Options that answer the same question in different ways; --raw opens
    // nothing, so a passphrase has nothing to do.
    const QList<QList<const QCommandLineOption *>> exclusive = {
        {&opt.message, &opt.file, &opt.hide_file},
        {&opt.passphrase_file, &opt.ask_passphrase},
        {&opt.raw, &opt.passphrase_file, &opt.ask_passphrase},
    };
    for (const auto &group : exclusive) {
        QStringList given;
        for (const QCommandLineOption *o : group) {
            if (parser.isSet(*o))
                given << flag_name(*o);
        }
        if (given.size() > 1)
            return usage_error(u"%1 and %2 cannot be used together"_s.arg(given.at(0), given.at(1)));
    }

    if (verb == u"method") {
        // A second line when the method would refuse this carrier, so that
        // a script learns it before trying.
        const QString refusal = StegoEngine::header_refusal(positional.at(1));
        return print_result(StegoEngine::detect_method(positional.at(1)).toUtf8() + '\n' +
                            (refusal.isEmpty() ? QByteArray() : refusal.toUtf8() + '\n'));
    }
    if (verb == u"capacity")
        return print_result(StegoEngine::capacity_info(positional.at(1)).toUtf8() + '\n');
    if (verb == u"check")
        return run_check(positional.at(1));
    if (verb == u"encode")
        return run_encode(parser, opt, positional);
    return run_decode(parser, opt, positional);
}
