#pragma once

#include "stego_engine.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Runs one job (an encode, a decode, the unsealing of a message already read)
// on its own thread, so the window keeps painting while a large carrier is
// processed or a key is derived.
//
// A job is a callable built by the tab: it gets the progress callback and
// returns the Result that finished() carries. Anything richer than that pair
// (a decode's hidden file, say) the callable leaves in what it captured; it is
// complete before finished() is emitted, so the tab may read it there.
//
// Created without a parent; its owner must not destroy it while it runs (the
// destructor waits for the thread, so a job is never cut off half-written).
class Worker : public QThread {
    Q_OBJECT
public:
    using Job = std::function<Result(const ProgressCallback &progress_cb)>;

    // Nothing starts until start().
    explicit Worker(Job job);
    ~Worker() override;

    // Asks the job to stop at its next progress point below 100; from any
    // thread. A job past its last such point finishes as usual.
    void cancel();
    // True once the job has stopped because of cancel(): its result is then
    // Result{false, "Cancelled"} and nothing was written.
    bool was_cancelled() const;

signals:
    // A percentage, or StegoEngine::PROGRESS_BUSY while work of unknown
    // length runs.
    void progress(int percent);
    // The job's result, emitted exactly once per run. Hides QThread's own
    // argument-less finished(); connect with &Worker::finished for the result
    // and &QThread::finished for the end of the thread.
    void finished(bool ok, const QString &text);

protected:
    void run() override;

private:
    const Job _job;
    std::atomic_bool _cancel_requested{false};
    std::atomic_bool _cancelled{false};
};
