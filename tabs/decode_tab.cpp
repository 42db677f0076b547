#include "decode_tab.h"

#include "field_warning.h"
#include "file_picker_row.h"
#include "method.h"
#include "path_edit.h"
#include "plain_message_box.h"
#include "stego_engine.h"
#include "worker.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int REFUSAL_MS = 4000;
constexpr int RESULT_MS = 6000;
constexpr int COPIED_MS = 3000;

QString method_name(const QString &kind)
{
    return CarrierMethods::for_kind(kind).label();
}
} // namespace

DecodeTab::DecodeTab(QWidget *parent) : QWidget(parent)
{
    _build_ui();
}

DecodeTab::~DecodeTab()
{
    if (_worker) {
        _worker->disconnect(this);
        _worker->wait();
    }
}

void DecodeTab::_build_ui()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto *steg_box = new QGroupBox(QStringLiteral("&Steg File  (contains hidden message)"), this);
    auto *steg_layout = new QVBoxLayout(steg_box);
    steg_picker = new FilePickerRow(QStringLiteral("Select file that contains a hidden message…"), false,
                                    QStringLiteral("All Files (*)"), steg_box);
    steg_picker->path_edit->setAccessibleName(QStringLiteral("Steg file"));
    steg_picker->browse_btn->setAccessibleName(QStringLiteral("Browse for the steg file"));
    method_label = new QLabel(QStringLiteral("Method: —"), steg_box);
    method_label->setObjectName(QStringLiteral("sub_label"));
    steg_layout->addWidget(steg_picker);
    steg_layout->addWidget(method_label);
    layout->addWidget(steg_box);

    auto *job_row = new QHBoxLayout;
    progress = new QProgressBar(this);
    progress->setValue(0);
    progress->setAccessibleName(QStringLiteral("Decode progress"));
    progress->hide();
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setAutoDefault(true);
    cancel_btn->setAccessibleName(QStringLiteral("Cancel the decode"));
    cancel_btn->hide();
    job_row->addWidget(progress, 1);
    job_row->addWidget(cancel_btn);
    layout->addLayout(job_row);

    auto *button_row = new QHBoxLayout;
    decode_btn = new QPushButton(QStringLiteral("🔍  &DECODE MESSAGE"), this);
    decode_btn->setObjectName(QStringLiteral("primary_btn"));
    decode_btn->setMinimumWidth(200);
    decode_btn->setAutoDefault(true);
    decode_btn->setAccessibleName(QStringLiteral("Decode message"));
    button_row->addStretch();
    button_row->addWidget(decode_btn);
    button_row->addStretch();
    layout->addLayout(button_row);

    auto *result_box = new QGroupBox(QStringLiteral("Extracted Message"), this);
    auto *result_layout = new QVBoxLayout(result_box);
    result_edit = new QTextEdit(result_box);
    result_edit->setReadOnly(true);
    result_edit->setAcceptRichText(false);
    result_edit->setPlaceholderText(QStringLiteral("Decoded message will appear here…"));
    result_edit->setMinimumHeight(80);
    result_edit->setTabChangesFocus(true);
    result_edit->setAccessibleName(QStringLiteral("Extracted message"));
    result_layout->addWidget(result_edit, 1);
    auto *result_buttons = new QHBoxLayout;
    copy_btn = new QPushButton(QStringLiteral("Copy to Clipboard"), result_box);
    copy_btn->setEnabled(false);
    copy_btn->setAutoDefault(true);
    clear_btn = new QPushButton(QStringLiteral("Clear"), result_box);
    clear_btn->setAutoDefault(true);
    result_buttons->addStretch();
    result_buttons->addWidget(copy_btn);
    result_buttons->addWidget(clear_btn);
    result_layout->addLayout(result_buttons);
    layout->addWidget(result_box, 1);

    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (decode_btn->isEnabled())
                _run_decode();
        });
    }
    // Escape stops a running job, as the Cancel button does.
    auto *stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setContext(Qt::WidgetWithChildrenShortcut);
    connect(stop, &QShortcut::activated, this, [this] { cancel_job(); });

    connect(steg_picker->path_edit, &QLineEdit::textChanged, this, &DecodeTab::_on_steg_changed);
    connect(decode_btn, &QPushButton::clicked, this, &DecodeTab::_run_decode);
    connect(copy_btn, &QPushButton::clicked, this, &DecodeTab::_copy_result);
    connect(clear_btn, &QPushButton::clicked, this, &DecodeTab::_clear_result);
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_job(); });
}

bool DecodeTab::job_running() const
{
    return !decode_btn->isEnabled();
}

Worker *DecodeTab::worker() const
{
    return job_running() ? _worker.get() : nullptr;
}

void DecodeTab::cancel_job(bool quietly)
{
    if (!job_running())
        return;
    _quiet = _quiet || quietly;
    cancel_btn->setEnabled(false);
    _worker->cancel();
}

void DecodeTab::_on_steg_changed(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        method_label->setText(QStringLiteral("Method: —"));
    else
        method_label->setText(QStringLiteral("Method: ") + method_name(StegoEngine::detect_method(path)));
}

void DecodeTab::_run_decode()
{
    const QString steg = steg_picker->get_path();
    if (steg.isEmpty() || !QFileInfo::exists(steg)) {
        mark_refused(steg_picker->path_edit);
        emit status_msg(steg.isEmpty() ? QStringLiteral("⚠  Please select a steg file.")
                                       : QStringLiteral("⚠  File not found."),
                        REFUSAL_MS);
        return;
    }

    decode_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    cancel_btn->show();
    _quiet = false;
    result_edit->clear();
    _result.clear();
    copy_btn->setEnabled(false);
    progress->setValue(0);
    progress->show();

    _worker =
        std::make_unique<Worker>(QStringLiteral("decode"), QVariantMap{{QStringLiteral("steg_file"), steg}});
    connect(_worker.get(), &Worker::progress, progress, &QProgressBar::setValue);
    connect(_worker.get(), &Worker::finished, this, &DecodeTab::_decode_done);
    emit job_running_changed(true);
    _worker->start();
}

void DecodeTab::_decode_done(bool ok, const QString &msg)
{
    progress->hide();
    cancel_btn->hide();
    decode_btn->setEnabled(true);
    const bool cancelled = _worker->was_cancelled();
    emit job_running_changed(false);
    if (_quiet)
        return;
    if (cancelled) {
        emit status_msg(QStringLiteral("✖  Cancelled"), REFUSAL_MS);
    } else if (ok) {
        _result = msg;
        result_edit->setPlainText(msg);
        copy_btn->setEnabled(true);
        emit status_msg(QStringLiteral("✔  Message decoded (%1 chars)").arg(msg.toUcs4().size()), RESULT_MS);
    } else {
        result_edit->setPlainText(QString());
        emit status_msg(QStringLiteral("✖  ") + msg, RESULT_MS);
        show_plain_message_box(this, QMessageBox::Warning, QStringLiteral("Decode Failed"), msg);
    }
}

void DecodeTab::_copy_result()
{
    // The message as decoded: the box's own plain text would turn no-break
    // spaces into spaces.
    QGuiApplication::clipboard()->setText(_result);
    emit status_msg(QStringLiteral("✔  Copied to clipboard."), COPIED_MS);
}

void DecodeTab::_clear_result()
{
    result_edit->clear();
    _result.clear();
    copy_btn->setEnabled(false);
}
