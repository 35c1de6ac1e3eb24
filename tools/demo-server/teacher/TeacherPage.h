#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class Classroom;
class HttpClient;

// The teacher's page: a small HTTP/1.1 server of its own on QTcpServer, serving the page
// from Qt's resources, the classroom's events as Server-Sent Events, and the teacher's
// actions. Only one who has the token may see it: the URL printed at start carries it, the
// page then keeps it in an HttpOnly, SameSite=Strict cookie, and every request without it
// gets 403. A Host field that names another site is refused too, so that a name made to
// point at this address (DNS rebinding) gains a foreign page nothing.
class TeacherPage : public QObject {
    Q_OBJECT
public:
    // HTTP connections at once, and event streams among them; more are refused.
    static constexpr int MaxClients = 64;
    static constexpr int MaxStreams = 16;
    // A request must be complete within this, and a stream that falls this far behind is
    // closed (the browser opens it again and starts from a fresh view).
    static constexpr int RequestLimitMs = 10 * 1000;
    static constexpr qsizetype StreamBacklog = 1024 * 1024;
    static constexpr int KeepAliveMs = 15 * 1000;
    static constexpr int CoalesceMs = 50;

    struct Settings {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        // Host names besides the address (and localhost on loopback) that the page is for.
        QStringList hostNames;
        QByteArray token; // empty: a random one
    };

    TeacherPage(Classroom* classroom, Settings settings, std::function<void(const QString&)> log,
                QObject* parent = nullptr);
    ~TeacherPage() override;

    bool listen(QString* error, bool* inUse);
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& token() const { return settings_.token; }
    // The URL to open, token included.
    QString url() const;

private:
    friend class HttpClient;
    void accept();
    void respond(HttpClient* client);
    bool hostAllowed(const QByteArray& field) const;
    QByteArray cookieName() const;
    bool hasCookie(const QByteArray& cookies) const;
    // An event stream; `follow` names the learner whose dialogue it is also sent.
    void startStream(HttpClient* client, const QByteArray& follow);
    void push(HttpClient* client, const QByteArray& bytes);
    void broadcast(const QByteArray& bytes);
    void forget(HttpClient* client);
    QByteArray hello(const QByteArray& follow) const;

    Classroom* classroom_;
    Settings settings_;
    std::function<void(const QString&)> log_;
    QTcpServer server_;
    QList<HttpClient*> clients_;
    QList<HttpClient*> streams_;
    QTimer keepAlive_;
    QTimer flush_;
    QSet<QByteArray> dirty_; // learners changed since the last update went out
};
