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

    FilePickerRow *carrier_picker = nullptr;
    QLabel *capacity_label = nullptr;
    QLabel *method_label = nullptr;
    QTextEdit *msg_edit = nullptr;
    QLabel *char_label = nullptr;
    FilePickerRow *output_picker = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *encode_btn = nullptr;

signals:
    void status_msg(const QString &text, int timeout);

private:
    void _build_ui();
    void _on_carrier_changed(const QString &path);
    void _on_msg_changed();
    void _run_encode();
    void _encode_done(bool ok, const QString &msg);

    std::unique_ptr<Worker> _worker;
};
