// loopback_http - a tiny HTTP server on 127.0.0.1 for the update check's tests. It answers every
// request with the same body (or never, to test time-outs) and counts the requests it saw. It runs on
// the thread that made it; a fetch made on that thread is served by the fetch's own event loop.
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace lumora::ui {

class LoopbackHttp : public QObject {
public:
    QByteArray body;
    QByteArray content_type = "application/json";
    bool answer = true;
    int requests = 0;
    QByteArray last_request;

    LoopbackHttp() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_request(socket); });
            }
        });
    }

    QString url(const QString& path = "/updates/lumora-latest.json") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

private:
    void on_request(QTcpSocket* socket) {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n")) return;
        ++requests;
        last_request = pending;
        pending.clear();
        if (!answer) return;
        QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                              "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

}  // namespace lumora::ui
