#pragma once

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>

// Runs one engine call (an encode or a decode) on its own thread, so the
// window keeps painting while a large carrier is processed.
//
// Created without a parent; its owner must not destroy it while it runs (the
// destructor waits for the thread, so a job is never cut off half-written).
class Worker : public QThread {
    Q_OBJECT
public:
    // mode "encode" reads job_args carrier, message and output; any other mode
    // decodes job_args steg_file. Nothing starts until start().
    Worker(const QString &mode, const QVariantMap &job_args);
    ~Worker() override;

    // Copies taken at construction and never changed, so the thread can read
    // them without sharing anything with the window.
    const QString mode;
    const QVariantMap job_args;

    // Asks the job to stop at its next progress point below 100; from any
    // thread. A job past its last such point finishes as usual.
    void cancel();
    // True once the job has stopped because of cancel(): its result is then
    // Result{false, "Cancelled"} and nothing was written.
    bool was_cancelled() const;

signals:
    void progress(int percent);
    // The job's result, emitted exactly once per run. Hides QThread's own
    // argument-less finished(); connect with &Worker::finished for the result
    // and &QThread::finished for the end of the thread.
    void finished(bool ok, const QString &text);

protected:
    void run() override;

private:
    std::atomic_bool _cancel_requested{false};
    std::atomic_bool _cancelled{false};
};
