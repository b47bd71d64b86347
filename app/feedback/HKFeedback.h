// The feedback window ("Brevato - Feedback"): the sender's name, address,
// kind of feedback and message, posted as a multipart form to the feedback
// endpoint of the information file.
//
// Sending does not block: the send button is off and a busy bar runs until
// the server has answered or the time-out has passed. A post that did not
// reach the server, or that it refused, says why and leaves the window open
// with its text; one that did says so and closes it. The fields keep their
// text for the next showing. Nothing the user typed is logged.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/AppInfo.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace bv::app {

class FormPoster;

namespace feedbacktext {
inline constexpr const char* kEmptyMessage = "Please fill in a message.";
inline constexpr const char* kSent = "Your feedback has succesfully been sent.";
}  // namespace feedbacktext

class HKFeedback : public QWidget {
    Q_OBJECT
public:
    struct Config {
        AppInfo info = AppInfo::builtIn();
        // The endpoint; info.feedbackURL() when empty.
        QString url;
        int timeoutMs = 60000;
    };

    explicit HKFeedback(Config config, QWidget* parent = nullptr);
    ~HKFeedback() override;

    // show: to the front, and key.
    void showForm();
    // send: (the send button).
    void send();
    bool sending() const;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return emailadress_; }
    QComboBox* typeMenu() const { return type_; }
    QPlainTextEdit* messageView() const { return message_; }
    QPushButton* sendButton() const { return send_; }
    QProgressBar* busyBar() const { return busy_; }
    // The alert now showing, if any.
    QMessageBox* alert() const { return alert_; }

private:
    void setSending(bool sending);

    Config config_;
    QLineEdit* name_;
    QLineEdit* emailadress_;
    QComboBox* type_;
    QPlainTextEdit* message_;
    QPushButton* send_;
    QPushButton* cancel_;
    QProgressBar* busy_;
    FormPoster* poster_;
    QPointer<QMessageBox> alert_;
};

}  // namespace bv::app
