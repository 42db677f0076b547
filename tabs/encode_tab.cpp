#include "encode_tab.h"

#include "field_warning.h"
#include "file_io.h"
#include "file_picker_row.h"
#include "message_limit.h"
#include "output_names.h"
#include "method.h"
#include "path_edit.h"
#include "plain_message_box.h"
#include "stego_engine.h"
#include "worker.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int REFUSAL_MS = 4000;
constexpr int RESULT_MS = 8000;

QString method_text(const QString &kind)
{
    return QStringLiteral("Method: ") + CarrierMethods::for_kind(kind).short_label();
}

QString bytes_text(qint64 n)
{
    return StegoEngine::_group_thousands(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

bool is_jpeg(const QString &path)
{
    const QString ext = StegoEngine::extension_of(path);
    return ext == u".jpg" || ext == u".jpeg";
}
} // namespace

EncodeTab::EncodeTab(QWidget *parent) : QWidget(parent)
{
    _build_ui();
}

EncodeTab::~EncodeTab()
{
    if (_worker) {
        _worker->disconnect(this);
        _worker->wait();
    }
}

void EncodeTab::_build_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto *carrier_box = new QGroupBox(QStringLiteral("&Carrier File  (the host)"), this);
    auto *carrier_layout = new QVBoxLayout(carrier_box);
    carrier_picker = new FilePickerRow(QStringLiteral("Select file to hide message in…"), false,
                                       QStringLiteral("All Files (*)"), carrier_box);
    carrier_picker->path_edit->setAccessibleName(QStringLiteral("Carrier file"));
    carrier_picker->browse_btn->setAccessibleName(QStringLiteral("Browse for the carrier file"));
    capacity_label = new QLabel(QStringLiteral("Capacity: —"), carrier_box);
    capacity_label->setObjectName(QStringLiteral("info_label"));
    method_label = new QLabel(QStringLiteral("Method: —"), carrier_box);
    method_label->setObjectName(QStringLiteral("sub_label"));
    method_label->setWordWrap(true);
    carrier_layout->addWidget(carrier_picker);
    carrier_layout->addWidget(capacity_label);
    carrier_layout->addWidget(method_label);
    layout->addWidget(carrier_box);

    auto *message_box = new QGroupBox(QStringLiteral("Secret &Message"), this);
    auto *message_layout = new QVBoxLayout(message_box);
    msg_edit = new QTextEdit(message_box);
    msg_edit->setAcceptRichText(false);
    msg_edit->setTabChangesFocus(true);
    msg_edit->setPlaceholderText(QStringLiteral("Type your secret message here…"));
    msg_edit->setMinimumHeight(60);
    msg_edit->setAccessibleName(QStringLiteral("Secret message"));
    auto *count_row = new QHBoxLayout;
    char_label = new QLabel(QStringLiteral("0 chars / 0 bytes"), message_box);
    char_label->setObjectName(QStringLiteral("sub_label"));
    fit_label = new QLabel(message_box);
    fit_label->setObjectName(QStringLiteral("sub_label"));
    count_row->addWidget(char_label);
    count_row->addSpacing(16);
    count_row->addWidget(fit_label);
    count_row->addStretch();
    message_layout->addWidget(msg_edit, 1);
    message_layout->addLayout(count_row);
    layout->addWidget(message_box, 1);

    auto *output_box = new QGroupBox(QStringLiteral("&Output File"), this);
    auto *output_layout = new QVBoxLayout(output_box);
    output_picker = new FilePickerRow(QStringLiteral("Where to save the steg file…"), true,
                                      QStringLiteral("All Files (*)"), output_box);
    output_picker->path_edit->setAccessibleName(QStringLiteral("Output file"));
    output_picker->browse_btn->setAccessibleName(QStringLiteral("Browse for the output file"));
    jpeg_note =
        new QLabel(QStringLiteral("ℹ  JPEG carriers will be saved as PNG to preserve LSB data."), output_box);
    jpeg_note->setWordWrap(true);
    jpeg_note->setObjectName(QStringLiteral("info_label"));
    jpeg_note->hide();
    output_layout->addWidget(output_picker);
    output_layout->addWidget(jpeg_note);
    layout->addWidget(output_box);

    auto *job_row = new QHBoxLayout;
    progress = new QProgressBar(this);
    progress->setValue(0);
    progress->setAccessibleName(QStringLiteral("Encode progress"));
    progress->hide();
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setAutoDefault(true);
    cancel_btn->setAccessibleName(QStringLiteral("Cancel the encode"));
    cancel_btn->hide();
    job_row->addWidget(progress, 1);
    job_row->addWidget(cancel_btn);
    layout->addLayout(job_row);

    auto *button_row = new QHBoxLayout;
    encode_btn = new QPushButton(QStringLiteral("⚡  &ENCODE MESSAGE"), this);
    encode_btn->setObjectName(QStringLiteral("primary_btn"));
    encode_btn->setMinimumWidth(200);
    encode_btn->setAutoDefault(true);
    encode_btn->setAccessibleName(QStringLiteral("Encode message"));
    button_row->addStretch();
    button_row->addWidget(encode_btn);
    button_row->addStretch();
    layout->addLayout(button_row);

    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (encode_btn->isEnabled())
                _run_encode();
        });
    }
    // Escape stops a running job, as the Cancel button does.
    auto *stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setContext(Qt::WidgetWithChildrenShortcut);
    connect(stop, &QShortcut::activated, this, [this] { cancel_job(); });

    connect(carrier_picker->path_edit, &QLineEdit::textChanged, this, &EncodeTab::_on_carrier_changed);
    connect(msg_edit, &QTextEdit::textChanged, this, &EncodeTab::_on_msg_changed);
    connect(encode_btn, &QPushButton::clicked, this, &EncodeTab::_run_encode);
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_job(); });
}

QString EncodeTab::_proposed_output(const QString &carrier, const QString &kind)
{
    return OutputNames::proposed(carrier, kind);
}

bool EncodeTab::job_running() const
{
    return !encode_btn->isEnabled();
}

Worker *EncodeTab::worker() const
{
    return job_running() ? _worker.get() : nullptr;
}

void EncodeTab::cancel_job(bool quietly)
{
    if (!job_running())
        return;
    _quiet = _quiet || quietly;
    cancel_btn->setEnabled(false);
    _worker->cancel();
}

void EncodeTab::_on_carrier_changed(const QString &path)
{
    const bool names_something = !path.isEmpty() && QFileInfo::exists(path);
    const QString kind = names_something ? StegoEngine::detect_method(path) : QString();
    const bool regular = names_something && FileIo::check_regular_file(path).isEmpty();
    const QString refusal = regular ? StegoEngine::header_refusal(path) : QString();
    capacity_label->setText(names_something ? QStringLiteral("Capacity: ") + StegoEngine::capacity_info(path)
                                            : QStringLiteral("Capacity: —"));
    method_label->setText(!names_something ? QStringLiteral("Method: —")
                          : refusal.isEmpty()
                              ? method_text(kind)
                              : method_text(kind) + QStringLiteral(" — cannot be used: ") + refusal);
    set_warning(method_label, !refusal.isEmpty());
    jpeg_note->setVisible(kind == StegoEngine::KIND_IMAGE && is_jpeg(path));
    _limit = regular && refusal.isEmpty() ? MessageLimit::max_message_bytes(path) : std::nullopt;
    _update_fit();
    // Folders and prefixes typed on the way get no proposal, and an output
    // the user chose is never replaced.
    if (!regular)
        return;
    output_picker->set_fallback_folder(QFileInfo(path).absolutePath());
    const QString current = output_picker->path_edit->text();
    const QString proposal = _proposed_output(path, kind);
    QString selected;
    const QStringList filters = OutputNames::save_filters(path, kind, proposal, selected);
    output_picker->set_filters(filters, selected);
    if (current.isEmpty() || current == _last_proposal) {
        _last_proposal = proposal;
        output_picker->set_path(proposal);
    }
}

void EncodeTab::_on_msg_changed()
{
    const QString text = msg_edit->toPlainText();
    const qint64 chars = text.toUcs4().size();
    const qint64 bytes = text.toUtf8().size();
    char_label->setText(StegoEngine::_group_thousands(chars) + QStringLiteral(" chars / ") +
                        StegoEngine::_group_thousands(bytes) + QStringLiteral(" bytes"));
    _update_fit();
}

void EncodeTab::_update_fit()
{
    if (!_limit) {
        fit_label->clear();
        set_warning(fit_label, false);
        return;
    }
    const qint64 left = *_limit - msg_edit->toPlainText().toUtf8().size();
    fit_label->setText(left >= 0 ? bytes_text(left) + QStringLiteral(" left")
                                 : bytes_text(-left) + QStringLiteral(" too many"));
    set_warning(fit_label, left < 0);
}

// The first thing that keeps the job from starting, and the field to fix.
QString EncodeTab::_refusal(QWidget *&field)
{
    const QString carrier = carrier_picker->get_path();
    const QString message = msg_edit->toPlainText();
    field = carrier_picker->path_edit;
    if (carrier.isEmpty())
        return QStringLiteral("⚠  Please select a carrier file.");
    if (!QFileInfo::exists(carrier))
        return QStringLiteral("⚠  Carrier file not found.");
    field = msg_edit;
    if (message.isEmpty())
        return QStringLiteral("⚠  Message is empty.");
    if (const std::optional<qint64> limit = MessageLimit::max_message_bytes(carrier)) {
        const qint64 over = message.toUtf8().size() - *limit;
        if (over > 0)
            return QStringLiteral("⚠  Message too large: %1 too many for this carrier").arg(bytes_text(over));
    }
    field = output_picker->path_edit;
    if (output_picker->get_path().isEmpty())
        return QStringLiteral("⚠  Please specify an output path.");
    return {};
}

// Gives an image output its extension and warns when the output's extension
// would send a later decode to another method. False: the user backed out.
bool EncodeTab::_confirm_output(QString &output)
{
    const QString carrier = carrier_picker->get_path();
    const QString kind = StegoEngine::detect_method(carrier);
    output = OutputNames::with_default_extension(output, kind);
    const QString read_as = OutputNames::read_back_kind(output, kind);
    if (read_as != kind) {
        const QString kept = OutputNames::with_carrier_extension(output, carrier);
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("Output Extension"),
            QStringLiteral("The message is hidden with the %1 method, but a file named “%2” is read "
                           "back with the %3 method because of its extension, and the message "
                           "would not be found.\n\nSave it as “%4” instead?")
                .arg(method_text(kind).mid(8), QFileInfo(output).fileName(), method_text(read_as).mid(8),
                     QFileInfo(kept).fileName()),
            QMessageBox::Cancel, this);
        box.setTextFormat(Qt::PlainText);
        QPushButton *keep =
            box.addButton(QStringLiteral("Keep the Carrier's Extension"), QMessageBox::AcceptRole);
        QPushButton *as_typed =
            box.addButton(QStringLiteral("Continue as Typed"), QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        box.exec();
        if (box.clickedButton() == keep)
            output = kept;
        else if (box.clickedButton() != as_typed)
            return false;
    }
    if (output != output_picker->get_path())
        output_picker->set_path(output);
    return true;
}

void EncodeTab::_run_encode()
{
    QWidget *field = nullptr;
    if (const QString refusal = _refusal(field); !refusal.isEmpty()) {
        mark_refused(field);
        emit status_msg(refusal, REFUSAL_MS);
        return;
    }
    QString output = output_picker->get_path();
    if (!_confirm_output(output))
        return;

    encode_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    progress->setValue(0);
    progress->show();
    cancel_btn->show();
    _quiet = false;

    _worker = std::make_unique<Worker>(QStringLiteral("encode"),
                                       QVariantMap{{QStringLiteral("carrier"), carrier_picker->get_path()},
                                                   {QStringLiteral("message"), msg_edit->toPlainText()},
                                                   {QStringLiteral("output"), output}});
    connect(_worker.get(), &Worker::progress, progress, &QProgressBar::setValue);
    connect(_worker.get(), &Worker::finished, this, &EncodeTab::_encode_done);
    emit job_running_changed(true);
    _worker->start();
}

void EncodeTab::_encode_done(bool ok, const QString &msg)
{
    progress->hide();
    cancel_btn->hide();
    encode_btn->setEnabled(true);
    const bool cancelled = _worker->was_cancelled();
    emit job_running_changed(false);
    if (_quiet)
        return;
    if (cancelled) {
        emit status_msg(QStringLiteral("✖  Cancelled"), REFUSAL_MS);
    } else if (ok) {
        progress->setValue(100);
        emit status_msg(QStringLiteral("✔  Encoded successfully → ") + msg, RESULT_MS);
        show_plain_message_box(this, QMessageBox::Information, QStringLiteral("Success"),
                               QStringLiteral("Message hidden successfully!\n\nOutput: ") + msg);
    } else {
        emit status_msg(QStringLiteral("✖  Encode failed: ") + msg, RESULT_MS);
        show_plain_message_box(this, QMessageBox::Critical, QStringLiteral("Encode Failed"), msg);
    }
}
