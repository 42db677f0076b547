#pragma once

#include "worker.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QWidget;

// A tab's job row (progress bar and Cancel button) and the life of its
// latest Worker: start, progress, busy spells, cancel, and the end of a job.
// At most one job runs at a time; the tab keeps its latest Worker until the
// next job replaces it.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // `verb` names the job for screen readers ("encode", "decode"). The row's
    // widgets are children of `tab`; the tab puts `row` into its layout.
    JobRunner(const QString &verb, QWidget *tab);
    // Waits for a running job, so its output is never left half-written.
    ~JobRunner() override;

    QHBoxLayout *row = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *cancel_btn = nullptr;

    // Called on the window's thread once a job that was neither cancelled
    // nor stopped quietly has ended, after the row is idle again.
    using Done = std::function<void(bool ok, const QString &text)>;
    // Shows the row and runs `job` on a new Worker.
    void start(Worker::Job job, Done done);

    bool running() const { return _running; }
    // The running job, if any.
    Worker *worker() const;
    // As the Cancel button; `quietly` also leaves out the job's status text,
    // for a window that closes.
    void cancel(bool quietly = false);

signals:
    // True just before a job starts, false once it ended (before `done`).
    void running_changed(bool running);
    void status_msg(const QString &text, int timeout);

private:
    void _on_progress(int percent);
    void _on_finished(bool ok, const QString &text);

    std::unique_ptr<Worker> _worker;
    Done _done;
    bool _running = false;
    bool _quiet = false;
    bool _busy = false;
};
