#include "cli_app.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // The arguments' own bytes, before Qt sees them: a message must come
    // through exactly as the system handed it over.
    QList<QByteArray> raw_args;
    for (int i = 0; i < argc; ++i)
        raw_args << QByteArray(argv[i]);

    // Under a file size limit (ulimit -f) the default SIGXFSZ kills the
    // process mid-write; ignored, the write fails with EFBIG and the user
    // gets the write helper's error and exit code 1 instead.
    std::signal(SIGXFSZ, SIG_IGN);

    CliApp::stop_on_signals();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sablewick-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SABLEWICK_VERSION));
    return CliApp::run(raw_args);
}
