// A small HTTP server on loopback for the report tests: it keeps every
// request as received and answers each with the next of its answers, or
// never answers at all.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <vector>

namespace bv::app::test {

// Listens on a free loopback port, gathers the bytes of a connection until a whole request is
// there, stores it in requests, then replies and closes. It works through signals, so the event
// loop of its thread must run for anything to be received or answered. Tests set answers or
// silence first, give url() to the client and read requests afterwards.
class TestHttpServer {
public:
    struct Request {
        QByteArray head;  // request line and headers
        QByteArray body;
        // Ignores case in names and cuts at the first colon, so "Host: local:80" gives "local:80".
        // trimmed() also removes the carriage return left by the split.
        QByteArray header(const QByteArray& name) const {
            for (const QByteArray& line : head.split('\n')) {
                const int colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };
    struct Answer {
        int status = 200;
        QByteArray body = "ok";
    };

    TestHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // A request may arrive in several reads, so its bytes collect here until the
                // connection ends.
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    received(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }

    QString url(const QString& path = QStringLiteral("/report")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    // Answered in turn; the last one for every request after.
    void setAnswers(std::vector<Answer> answers) { answers_.assign(answers.begin(), answers.end()); }
    // Requests are still recorded, but the connection stays open without a reply.
    void setSilent(bool silent) { silent_ = silent; }

    std::vector<Request> requests;

    // A loopback address on which nothing listens.
    static QString refusingUrl() {
        // Port 0 lets the system pick a free port, which refuses connections once the probe is
        // closed.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1/report").arg(port);
    }

private:
    void received(QTcpSocket* socket, QByteArray& buffer) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request request;
        request.head = buffer.left(end);
        const qsizetype length = request.header("Content-Length").toLongLong();
        // With a head of 100 bytes and a length of 20, 124 bytes are needed. A missing length
        // counts as 0.
        if (buffer.size() < end + 4 + length) return;
        request.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests.push_back(request);
        if (silent_) return;
        Answer answer;
        if (!answers_.empty()) {
            answer = answers_.front();
            if (answers_.size() > 1) answers_.pop_front();
        }
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Error") +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body);
        // Pending bytes are still sent first. Disconnecting deletes buffer, so it must not be used
        // after this.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::deque<Answer> answers_;
    bool silent_ = false;
};

}  // namespace bv::app::test
