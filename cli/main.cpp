#include "cli_app.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // The arguments' own bytes, before Qt sees them: a message must come
    // through exactly as the system handed it over.
    QList<QByteArray> raw_args;
    for (int i = 0; i < argc; ++i)
        raw_args << QByteArray(argv[i]);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sablewick-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SABLEWICK_VERSION));
    return CliApp::run(raw_args);
}
