#include "CannedHttpServer.h"

#include <QTcpSocket>

namespace quelton::test {

CannedHttpServer::CannedHttpServer()
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QUrl CannedHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void CannedHttpServer::serve(QTcpSocket *socket)
{
    // Answers once the request's head and its body (by Content-Length) are in.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    qsizetype bodyLength = 0;
    for (const QByteArray &line : request.left(headEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            bodyLength = line.mid(15).trimmed().toLongLong();
    }
    if (request.size() < headEnd + 4 + bodyLength)
        return;
    socket->setProperty("request", QByteArray());
    ++m_requests;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + " Canned\r\n";
    head += "Content-Type: " + m_answer.contentType + "\r\n";
    if (m_answer.announceLength)
        head += "Content-Length: " + QByteArray::number(m_answer.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(m_answer.body);
    socket->disconnectFromHost();
}

} // namespace quelton::test
