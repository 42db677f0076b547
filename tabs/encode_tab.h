#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class FilePickerRow;
class Worker;

// First tab: pick a carrier, see its method and capacity, type the message,
// confirm the proposed output path and hide the message on a Worker.
class EncodeTab : public QWidget {
    Q_OBJECT
public:
    explicit EncodeTab(QWidget *parent = nullptr);
    // Waits for a running job, so its output is never left half-written.
    ~EncodeTab() override;

    // The proposed output for a carrier: same folder, "_steg" before the
    // extension (case kept; JPEG becomes ".png" for images), normalised.
    static QString _proposed_output(const QString &carrier, const QString &kind);

    bool job_running() const;
    // The running job, if any (it stops at its next progress point).
    Worker *worker() const;
    // As the Cancel button; `quietly` also leaves out the job's status text
    // and box, for a window that closes.
    void cancel_job(bool quietly = false);

    FilePickerRow *carrier_picker = nullptr;
    QLabel *capacity_label = nullptr;
    QLabel *method_label = nullptr;
    QTextEdit *msg_edit = nullptr;
    QLabel *char_label = nullptr;
    // What still fits, or how much is too many; empty without a fixed limit.
    QLabel *fit_label = nullptr;
    FilePickerRow *output_picker = nullptr;
    QLabel *jpeg_note = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *cancel_btn = nullptr;
    QPushButton *encode_btn = nullptr;

signals:
    void status_msg(const QString &text, int timeout);
    // Emitted with true just before a job starts, with false once it ended.
    void job_running_changed(bool running);

private:
    void _build_ui();
    void _on_carrier_changed(const QString &path);
    void _on_msg_changed();
    void _update_fit();
    void _run_encode();
    QString _refusal(QWidget *&field);
    bool _confirm_output(QString &output);
    void _encode_done(bool ok, const QString &msg);

    std::unique_ptr<Worker> _worker;
    bool _quiet = false;
    // The output this tab proposed last; a field still holding it may be replaced.
    QString _last_proposal;
    std::optional<qint64> _limit;
};
