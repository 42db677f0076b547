#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class FilePickerRow;
class Worker;

// Second tab: pick a file that holds a message, extract it on a Worker and
// show it as plain text, ready to copy.
class DecodeTab : public QWidget {
    Q_OBJECT
public:
    explicit DecodeTab(QWidget *parent = nullptr);
    // Waits for a running job before the tab goes.
    ~DecodeTab() override;

    bool job_running() const;
    // The running job, if any (it stops at its next progress point).
    Worker *worker() const;
    // As the Cancel button; `quietly` also leaves out the job's status text
    // and box, for a window that closes.
    void cancel_job(bool quietly = false);

    FilePickerRow *steg_picker = nullptr;
    QLabel *method_label = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *cancel_btn = nullptr;
    QPushButton *decode_btn = nullptr;
    QTextEdit *result_edit = nullptr;
    QPushButton *copy_btn = nullptr;
    QPushButton *clear_btn = nullptr;

signals:
    void status_msg(const QString &text, int timeout);
    // Emitted with true just before a job starts, with false once it ended.
    void job_running_changed(bool running);

private:
    void _build_ui();
    void _on_steg_changed(const QString &path);
    void _run_decode();
    void _decode_done(bool ok, const QString &msg);
    void _copy_result();
    void _clear_result();

    std::unique_ptr<Worker> _worker;
    bool _quiet = false;
    // What result_edit shows, exactly as extracted.
    QString _result;
};
