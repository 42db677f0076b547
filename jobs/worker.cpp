#include "worker.h"

#include "stego_engine.h"

#include <QStringList>

#include <exception>

Worker::Worker(const QString &mode, const QVariantMap &job_args) : mode(mode), job_args(job_args) {}

Worker::~Worker()
{
    wait();
}

void Worker::run()
{
    const bool encoding = mode == QLatin1StringView("encode");
    const QStringList needed =
        encoding ? QStringList{QStringLiteral("carrier"), QStringLiteral("message"), QStringLiteral("output")}
                 : QStringList{QStringLiteral("steg_file")};
    for (const QString &name : needed) {
        if (!job_args.contains(name)) {
            emit finished(false, QStringLiteral("Missing job argument: ") + name);
            return;
        }
    }
    const auto arg = [this](const char *name) { return job_args.value(QLatin1StringView(name)).toString(); };
    const ProgressCallback report = [this](int percent) { emit progress(percent); };

    Result result;
    try {
        if (encoding)
            result = StegoEngine::encode(arg("carrier"), arg("message"), arg("output"), report);
        else
            result = StegoEngine::decode(arg("steg_file"), report);
    } catch (const std::exception &e) {
        // The engine reports its own failures; this only catches what escapes
        // from below it (an allocation failure, for one).
        result = {false, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        result = {false, QStringLiteral("The job failed unexpectedly.")};
    }
    emit finished(result.ok, result.text);
}
