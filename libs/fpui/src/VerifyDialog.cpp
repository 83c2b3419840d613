#include "VerifyDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace fpui {

VerifyDialog::VerifyDialog(QWidget* owner, DPVerifyCallback callback, const QString& title,
                           const QString& prompt, const QImage* picture, void* user)
    : ReaderDialog(owner, tr("%1 Put your finger on the reader again.")), callback_(callback),
      user_(user) {
    setObjectName("fpuiVerifyDialog");
    setWindowTitle(title);

    auto* pictureLabel = new QLabel;
    pictureLabel->setObjectName("picture");
    pictureLabel->setAlignment(Qt::AlignCenter);
    if (picture && !picture->isNull()) {
        pictureLabel->setPixmap(QPixmap::fromImage(
            picture->scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        pictureLabel->hide();
    }

    auto* promptLabel = new QLabel(prompt);
    promptLabel->setObjectName("prompt");
    promptLabel->setWordWrap(true);
    QFont big = promptLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    promptLabel->setFont(big);

    // Room for two lines from the start: the dialog does not grow when a longer
    // message wraps later.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2 + 4);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* buttons = new QDialogButtonBox;
    addCloseButton(buttons);

    auto* left = new QVBoxLayout;
    left->addWidget(pictureLabel);
    left->addWidget(promptLabel);
    left->addWidget(status_);
    left->addWidget(readerMessage_);
    left->addStretch();
    auto* row = new QHBoxLayout;
    row->addLayout(left, 1);
    row->addWidget(capture_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);

    setStatus(tr("Put your finger on the reader."));
}

void VerifyDialog::onCaptured(const QImage& image, int ppi) {
    const Features features = extractFeatures(image, ppi, 0);
    if (!features.record) {
        setStatus(features.refusal);
        return;
    }
    std::vector<std::uint8_t> bytes = fpcore::writeRecord(*features.record);
    FingerprintBlob blob{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    setStatus(tr("Checking..."));
    const HRESULT answer =
        callCaller([&] { return callback_(reinterpret_cast<HWND>(this), &blob, user_); });
    if (closing()) {
        return; // closed while the caller was working (a signal, for instance)
    }
    if (answer == FP_E_RETRY) {
        setStatus(tr("Not recognised. Put your finger on the reader again."));
        return;
    }
    result_ = answer;
    if (answer == FP_S_OK) {
        accept();
    } else {
        reject();
    }
}

} // namespace fpui
