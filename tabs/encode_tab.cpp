#include "encode_tab.h"

#include "file_picker_row.h"
#include "path_edit.h"
#include "plain_message_box.h"
#include "stego_engine.h"
#include "worker.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int REFUSAL_MS = 4000;
constexpr int RESULT_MS = 8000;

QString method_text(const QString &kind)
{
    if (kind == StegoEngine::KIND_IMAGE)
        return QStringLiteral("Method: IMAGE LSB");
    if (kind == StegoEngine::KIND_AUDIO)
        return QStringLiteral("Method: AUDIO LSB");
    if (kind == StegoEngine::KIND_TEXT)
        return QStringLiteral("Method: Zero-width Unicode");
    return QStringLiteral("Method: EOF binary append");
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
    layout->setSpacing(12);

    auto *carrier_box = new QGroupBox(QStringLiteral("Carrier File  (the host)"), this);
    auto *carrier_layout = new QVBoxLayout(carrier_box);
    carrier_picker = new FilePickerRow(QStringLiteral("Select file to hide message in…"), false,
                                       QStringLiteral("All Files (*)"), carrier_box);
    capacity_label = new QLabel(QStringLiteral("Capacity: —"), carrier_box);
    capacity_label->setObjectName(QStringLiteral("info_label"));
    method_label = new QLabel(QStringLiteral("Method: —"), carrier_box);
    method_label->setObjectName(QStringLiteral("sub_label"));
    carrier_layout->addWidget(carrier_picker);
    carrier_layout->addWidget(capacity_label);
    carrier_layout->addWidget(method_label);
    layout->addWidget(carrier_box);

    auto *message_box = new QGroupBox(QStringLiteral("Secret Message"), this);
    auto *message_layout = new QVBoxLayout(message_box);
    msg_edit = new QTextEdit(message_box);
    msg_edit->setAcceptRichText(false);
    msg_edit->setPlaceholderText(QStringLiteral("Type your secret message here…"));
    msg_edit->setMinimumHeight(100);
    char_label = new QLabel(QStringLiteral("0 chars / 0 bytes"), message_box);
    char_label->setObjectName(QStringLiteral("sub_label"));
    message_layout->addWidget(msg_edit);
    message_layout->addWidget(char_label);
    layout->addWidget(message_box);

    auto *output_box = new QGroupBox(QStringLiteral("Output File"), this);
    auto *output_layout = new QVBoxLayout(output_box);
    output_picker = new FilePickerRow(QStringLiteral("Where to save the steg file…"), true,
                                      QStringLiteral("All Files (*)"), output_box);
    auto *jpeg_note =
        new QLabel(QStringLiteral("ℹ  JPEG carriers will be saved as PNG to preserve LSB data."), output_box);
    jpeg_note->setWordWrap(true);
    jpeg_note->setObjectName(QStringLiteral("info_label"));
    output_layout->addWidget(output_picker);
    output_layout->addWidget(jpeg_note);
    layout->addWidget(output_box);

    progress = new QProgressBar(this);
    progress->setValue(0);
    progress->hide();
    layout->addWidget(progress);

    auto *button_row = new QHBoxLayout;
    encode_btn = new QPushButton(QStringLiteral("⚡  ENCODE MESSAGE"), this);
    encode_btn->setObjectName(QStringLiteral("primary_btn"));
    encode_btn->setMinimumWidth(200);
    button_row->addStretch();
    button_row->addWidget(encode_btn);
    button_row->addStretch();
    layout->addLayout(button_row);
    layout->addStretch();

    connect(carrier_picker->path_edit, &QLineEdit::textChanged, this, &EncodeTab::_on_carrier_changed);
    connect(msg_edit, &QTextEdit::textChanged, this, &EncodeTab::_on_msg_changed);
    connect(encode_btn, &QPushButton::clicked, this, &EncodeTab::_run_encode);
}

QString EncodeTab::_proposed_output(const QString &carrier, const QString &kind)
{
    const QString path = QDir::cleanPath(carrier);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // The same split as the engine's extension test: the last dot of the
    // name, unless it is the name's first or last character.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    const QString stem = has_extension ? name.left(dot) : name;
    QString extension = has_extension ? name.mid(dot) : QString();
    const QString lower = extension.toLower();
    if (kind == StegoEngine::KIND_IMAGE && (lower == u".jpg" || lower == u".jpeg"))
        extension = QStringLiteral(".png");
    return folder + stem + QStringLiteral("_steg") + extension;
}

void EncodeTab::_on_carrier_changed(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        capacity_label->setText(QStringLiteral("Capacity: —"));
        method_label->setText(QStringLiteral("Method: —"));
        return;
    }
    const QString capacity = StegoEngine::capacity_info(path);
    const QString kind = StegoEngine::detect_method(path);
    capacity_label->setText(QStringLiteral("Capacity: ") + capacity);
    method_label->setText(method_text(kind));
    output_picker->set_path(_proposed_output(path, kind));
}

void EncodeTab::_on_msg_changed()
{
    const QString text = msg_edit->toPlainText();
    const qint64 chars = text.toUcs4().size();
    const qint64 bytes = text.toUtf8().size();
    char_label->setText(StegoEngine::_group_thousands(chars) + QStringLiteral(" chars / ") +
                        StegoEngine::_group_thousands(bytes) + QStringLiteral(" bytes"));
}

void EncodeTab::_run_encode()
{
    const QString carrier = carrier_picker->get_path();
    const QString message = msg_edit->toPlainText();
    const QString output = output_picker->get_path();

    QString refusal;
    if (carrier.isEmpty())
        refusal = QStringLiteral("⚠  Please select a carrier file.");
    else if (!QFileInfo::exists(carrier))
        refusal = QStringLiteral("⚠  Carrier file not found.");
    else if (message.isEmpty())
        refusal = QStringLiteral("⚠  Message is empty.");
    else if (output.isEmpty())
        refusal = QStringLiteral("⚠  Please specify an output path.");
    if (!refusal.isEmpty()) {
        emit status_msg(refusal, REFUSAL_MS);
        return;
    }

    encode_btn->setEnabled(false);
    progress->setValue(0);
    progress->show();

    _worker =
        std::make_unique<Worker>(QStringLiteral("encode"), QVariantMap{{QStringLiteral("carrier"), carrier},
                                                                       {QStringLiteral("message"), message},
                                                                       {QStringLiteral("output"), output}});
    connect(_worker.get(), &Worker::progress, progress, &QProgressBar::setValue);
    connect(_worker.get(), &Worker::finished, this, &EncodeTab::_encode_done);
    _worker->start();
}

void EncodeTab::_encode_done(bool ok, const QString &msg)
{
    progress->hide();
    encode_btn->setEnabled(true);
    if (ok) {
        progress->setValue(100);
        emit status_msg(QStringLiteral("✔  Encoded successfully → ") + msg, RESULT_MS);
        show_plain_message_box(this, QMessageBox::Information, QStringLiteral("Success"),
                               QStringLiteral("Message hidden successfully!\n\nOutput: ") + msg);
    } else {
        emit status_msg(QStringLiteral("✖  Encode failed: ") + msg, RESULT_MS);
        show_plain_message_box(this, QMessageBox::Critical, QStringLiteral("Encode Failed"), msg);
    }
}
