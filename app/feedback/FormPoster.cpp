/*
 * Sends a form as one asynchronous HTTP POST and turns the end of the reply into a PostOutcome for
 * the caller's callback. post() parks the callback in done_ and the running reply in reply_, which
 * is also what busy() reads; finished() empties both before it calls back. Callers must wait for
 * that before posting again, as a second post would overwrite both.
 */
#include "app/feedback/FormPoster.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace bv::app {

FormPoster::FormPoster(int timeoutMs, QObject* parent)
    : QObject(parent), timeoutMs_(timeoutMs), network_(new QNetworkAccessManager(this)) {}

FormPoster::~FormPoster() {
    done_ = nullptr;
    if (reply_) {
        // abort() emits finished() synchronously, so the connection is cut first; otherwise
        // finished() would run on a half-destroyed poster.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void FormPoster::post(const QString& url, const FormBody& body, Done done) {
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        PostOutcome outcome;
        outcome.error = tr("The address \"%1\" is not an HTTP address.").arg(url);
        // Deferred to the event loop with the poster as context, so it lapses if the poster is
        // destroyed first. done_ and reply_ stay untouched, hence busy() stays false on this path.
        QTimer::singleShot(0, this, [done = std::move(done), outcome] { done(outcome); });
        return;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromStdString(body.contentType()));
    // Time-out when no byte moves for this long: a server that takes the
    // connection and never answers ends here.
    request.setTransferTimeout(timeoutMs_);
    done_ = std::move(done);
    reply_ = network_->post(request, QByteArray::fromStdString(body.bytes));
    connect(reply_, &QNetworkReply::finished, this, &FormPoster::finished);
}

void FormPoster::finished() {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    if (!reply) return;
    PostOutcome outcome;
    // Without an answer the attribute is missing and toInt() yields 0.
    outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen()) outcome.body = reply->readAll();
    const auto error = reply->error();
    if (error == QNetworkReply::NoError && outcome.httpStatus >= 200 && outcome.httpStatus < 300) {
        outcome.delivered = true;
    } else if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Rounded up to whole seconds: 60000 ms gives 60, and 500 ms gives 1499 / 1000 = 1 rather
        // than 0.
        outcome.error = tr("The server did not answer within %1 seconds.").arg((timeoutMs_ + 999) / 1000);
    } else if (outcome.httpStatus != 0) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        outcome.error = tr("The server answered %1 %2.").arg(outcome.httpStatus).arg(phrase).trimmed();
    } else {
        outcome.error = reply->errorString();
    }
    reply->deleteLater();
    // Moved out before the call because the callback may post again at once, which refills done_;
    // clearing it afterwards would lose the new callback.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
}

}  // namespace bv::app
