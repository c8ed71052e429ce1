#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace quelton::test {

// An HTTP server on 127.0.0.1 that answers every request with one canned
// answer: what a failing backend, a proxy or a captive portal sends. Runs on
// the thread that creates it; requests are served from its event loop.
class CannedHttpServer : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        bool announceLength = true; // false: no Content-Length, the body ends with the connection
    };

    CannedHttpServer();
    QUrl url() const;
    void setAnswer(Answer answer) { m_answer = std::move(answer); }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    Answer m_answer;
    int m_requests = 0;
};

} // namespace quelton::test
