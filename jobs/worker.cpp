#include "worker.h"

#include "job_cancelled.h"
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
    const ProgressCallback report = [this](int percent) {
        emit progress(percent);
        // At 100 the output is already written: too late to stop.
        if (percent < 100 && _cancel_requested.load()) {
            _cancelled = true;
            throw JobCancelled();
        }
    };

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
    if (result.ok)
        _cancelled = false; // the engine caught the stop and finished anyway
    emit finished(result.ok, result.text);
}

void Worker::cancel()
{
    _cancel_requested = true;
}

bool Worker::was_cancelled() const
{
    return _cancelled.load();
}
