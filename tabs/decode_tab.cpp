#include "decode_tab.h"

#include "file_picker_row.h"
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
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int REFUSAL_MS = 4000;
constexpr int RESULT_MS = 6000;
constexpr int COPIED_MS = 3000;

QString method_name(const QString &kind)
{
    if (kind == StegoEngine::KIND_IMAGE)
        return QStringLiteral("Image LSB (RGB channels)");
    if (kind == StegoEngine::KIND_AUDIO)
        return QStringLiteral("Audio LSB (WAV samples)");
    if (kind == StegoEngine::KIND_TEXT)
        return QStringLiteral("Zero-width Unicode injection");
    return QStringLiteral("EOF binary append");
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
    layout->setSpacing(12);

    auto *steg_box = new QGroupBox(QStringLiteral("Steg File  (contains hidden message)"), this);
    auto *steg_layout = new QVBoxLayout(steg_box);
    steg_picker = new FilePickerRow(QStringLiteral("Select file that contains a hidden message…"), false,
                                    QStringLiteral("All Files (*)"), steg_box);
    method_label = new QLabel(QStringLiteral("Method: —"), steg_box);
    method_label->setObjectName(QStringLiteral("sub_label"));
    steg_layout->addWidget(steg_picker);
    steg_layout->addWidget(method_label);
    layout->addWidget(steg_box);

    progress = new QProgressBar(this);
    progress->setValue(0);
    progress->hide();
    layout->addWidget(progress);

    auto *button_row = new QHBoxLayout;
    decode_btn = new QPushButton(QStringLiteral("🔍  DECODE MESSAGE"), this);
    decode_btn->setObjectName(QStringLiteral("primary_btn"));
    decode_btn->setMinimumWidth(200);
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
    result_edit->setMinimumHeight(180);
    result_layout->addWidget(result_edit);
    auto *result_buttons = new QHBoxLayout;
    copy_btn = new QPushButton(QStringLiteral("Copy to Clipboard"), result_box);
    copy_btn->setEnabled(false);
    clear_btn = new QPushButton(QStringLiteral("Clear"), result_box);
    result_buttons->addStretch();
    result_buttons->addWidget(copy_btn);
    result_buttons->addWidget(clear_btn);
    result_layout->addLayout(result_buttons);
    layout->addWidget(result_box);
    layout->addStretch();

    connect(steg_picker->path_edit, &QLineEdit::textChanged, this, &DecodeTab::_on_steg_changed);
    connect(decode_btn, &QPushButton::clicked, this, &DecodeTab::_run_decode);
    connect(copy_btn, &QPushButton::clicked, this, &DecodeTab::_copy_result);
    connect(clear_btn, &QPushButton::clicked, this, &DecodeTab::_clear_result);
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
    if (steg.isEmpty()) {
        emit status_msg(QStringLiteral("⚠  Please select a steg file."), REFUSAL_MS);
        return;
    }
    if (!QFileInfo::exists(steg)) {
        emit status_msg(QStringLiteral("⚠  File not found."), REFUSAL_MS);
        return;
    }

    decode_btn->setEnabled(false);
    result_edit->clear();
    _result.clear();
    copy_btn->setEnabled(false);
    progress->setValue(0);
    progress->show();

    _worker =
        std::make_unique<Worker>(QStringLiteral("decode"), QVariantMap{{QStringLiteral("steg_file"), steg}});
    connect(_worker.get(), &Worker::progress, progress, &QProgressBar::setValue);
    connect(_worker.get(), &Worker::finished, this, &DecodeTab::_decode_done);
    _worker->start();
}

void DecodeTab::_decode_done(bool ok, const QString &msg)
{
    progress->hide();
    decode_btn->setEnabled(true);
    if (ok) {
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
