/*
 * Collects a feedback message in a window, posts it through a FormPoster and reports the result in
 * an alert. send() checks the message, builds the form and hands the poster a callback that
 * restores the controls, then either closes the window once the success alert is dismissed or
 * leaves it open for another try. Whether a post is running is asked of the poster rather than
 * stored here; setSending() changes only what the user sees.
 */
#include "app/feedback/HKFeedback.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/feedback/FormPoster.h"
#include "app/feedback/ReportAlert.h"
#include "core/report/ReportForms.h"

namespace bv::app {

HKFeedback::HKFeedback(Config config, QWidget* parent)
    : QWidget(parent, Qt::Window), config_(std::move(config)) {
    // Resolved once here, so send() can rely on config_.url alone.
    if (config_.url.isEmpty()) config_.url = QString::fromStdString(config_.info.feedbackURL());
    setWindowTitle(tr("%1 - Feedback").arg(QString::fromStdString(config_.info.name)));
    setObjectName(QStringLiteral("feedbackWindow"));

    name_ = new QLineEdit(this);
    emailadress_ = new QLineEdit(this);
    type_ = new QComboBox(this);
    type_->addItems({tr("Bug report"), tr("Feature request"), tr("Question"), tr("Praise")});
    message_ = new QPlainTextEdit(this);
    name_->setAccessibleName(tr("Name"));
    emailadress_->setAccessibleName(tr("E-mail"));
    type_->setAccessibleName(tr("Kind"));
    message_->setAccessibleName(tr("Message"));

    auto* form = new QFormLayout;
    form->addRow(tr("Name:"), name_);
    form->addRow(tr("E-mail:"), emailadress_);
    form->addRow(tr("Kind:"), type_);
    form->addRow(tr("Message:"), message_);

    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);  // turns without a figure while the post runs
    busy_->setTextVisible(false);
    busy_->setAccessibleName(tr("Sending"));
    busy_->hide();

    auto* buttons = new QDialogButtonBox(this);
    send_ = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this, &HKFeedback::send);
    // Cancel stays enabled during a post. It merely closes the window, and closing does not by
    // itself call off the post.
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(busy_);
    layout->addWidget(buttons);
    resize(460, 380);

    // Owned by the window: if the window is destroyed in mid-post, the poster aborts it and the
    // callback does not run.
    poster_ = new FormPoster(config_.timeoutMs, this);
}

HKFeedback::~HKFeedback() = default;

void HKFeedback::showForm() {
    show();
    raise();
    activateWindow();
}

bool HKFeedback::sending() const { return poster_->busy(); }

void HKFeedback::setSending(bool sending) {
    send_->setEnabled(!sending);
    busy_->setVisible(sending);
}

void HKFeedback::send() {
    // Guards against calls that bypass the disabled button; the poster takes one post at a time.
    if (sending()) return;
    const QString appName = QString::fromStdString(config_.info.name);
    FeedbackInput input;
    input.name = name_->text().toStdString();
    input.mail = emailadress_->text().toStdString();
    // The kind is sent as the menu shows it, so a translated program sends the translated word.
    input.type = type_->currentText().toStdString();
    input.message = message_->toPlainText().toStdString();
    // Only a message of no characters is refused; one made of spaces or line breaks passes.
    // Nothing has been disabled yet, so returning here leaves the form ready for use.
    if (input.message.empty()) {
        alert_ = showReportAlert(this, appName, tr(feedbacktext::kEmptyMessage));
        return;
    }
    const FormBody body = generateFormData(
        feedbackFields(input, config_.info.name, config_.info.version, config_.info.feedbackPlaceholderMail));

    setSending(true);
    QPointer<HKFeedback> self(this);
    // The callback comes later from the event loop, even for an unusable address, so the busy
    // state set above is in place before it is undone.
    poster_->post(config_.url, body, [self, appName](const PostOutcome& outcome) {
        if (!self) return;
        self->setSending(false);
        if (outcome.delivered) {
            // The fields keep their text for the next showing.
            self->alert_ = showReportAlert(self, appName, tr(feedbacktext::kSent), [self] {
                if (self) self->close();
            });
        } else {
            // The reason lands inside brackets in mid-sentence, so its closing full stops are cut:
            // "The server answered 500 Error." becomes "(The server answered 500 Error)."
            QString reason = outcome.error;
            while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
            self->alert_ = showReportAlert(
                self, appName, tr("Your feedback could not be sent (%1). Please try again later.").arg(reason));
        }
    });
}

}  // namespace bv::app
