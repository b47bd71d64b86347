// Posts one multipart form body over HTTP without blocking the GUI thread,
// and says what became of it: the server's answer, or why there was none
// (no connection, no answer within the time-out, an HTTP error status).
//
// Thread contract: the GUI thread only; `done` is called there, once per
// post, never from within post() itself. Destroying the poster aborts a post
// that is still running, and its `done` is then not called.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "core/report/FormData.h"

class QNetworkAccessManager;

namespace bv::app {

struct PostOutcome {
    // The server answered with a 2xx status.
    bool delivered = false;
    int httpStatus = 0;  // 0 without an answer
    QByteArray body;
    // Why the post failed, for the user; empty when delivered.
    QString error;
};

class FormPoster : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const PostOutcome&)>;

    explicit FormPoster(int timeoutMs, QObject* parent = nullptr);
    ~FormPoster() override;

    // One post at a time. A URL that is not http or https fails at once.
    void post(const QString& url, const FormBody& body, Done done);
    bool busy() const { return reply_ != nullptr; }

private:
    void finished();

    int timeoutMs_;
    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    Done done_;
};

}  // namespace bv::app
