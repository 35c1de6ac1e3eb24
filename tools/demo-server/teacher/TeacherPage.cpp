#include "TeacherPage.h"

#include "HttpRequest.h"
#include "classroom/Classroom.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 303:
        return "303 See Other";
    case 400:
        return "400 Bad Request";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    case 408:
        return "408 Request Timeout";
    case 409:
        return "409 Conflict";
    case 413:
        return "413 Content Too Large";
    case 431:
        return "431 Request Header Fields Too Large";
    case 501:
        return "501 Not Implemented";
    case 503:
        return "503 Service Unavailable";
    default:
        return QByteArray::number(status);
    }
}

// Every answer is private to the teacher: nothing cached, nothing framed, no Referer that
// would carry the URL's token away.
const QByteArray CommonFields = "Cache-Control: no-store\r\n"
                                "X-Content-Type-Options: nosniff\r\n"
                                "Referrer-Policy: no-referrer\r\n"
                                "Content-Security-Policy: default-src 'self'; "
                                "frame-ancestors 'none'\r\n";

QByteArray response(int status, const QByteArray& type, const QByteArray& body,
                    const QByteArray& fields = {})
{
    return "HTTP/1.1 " + statusLine(status) + "\r\n" + CommonFields + fields +
           "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray textResponse(int status, const QString& text)
{
    return response(status, "text/plain; charset=utf-8", text.toUtf8() + '\n');
}

QByteArray jsonResponse(int status, const QJsonObject& object)
{
    return response(status, "application/json",
                    QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray sseEvent(const QByteArray& name, const QJsonObject& data)
{
    return "event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

// Two strings of the same length compared in a time that does not tell where they differ.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QByteArray randomToken()
{
    QByteArray random(32, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The page's files, from the resources; the path as requested.
struct Asset {
    const char* path;
    const char* resource;
    const char* type;
};
constexpr Asset Assets[] = {
    {"/", ":/teacher/index.html", "text/html; charset=utf-8"},
    {"/teacher.css", ":/teacher/teacher.css", "text/css; charset=utf-8"},
    {"/teacher.js", ":/teacher/teacher.js", "text/javascript; charset=utf-8"},
};

QString formValue(const QUrlQuery& form, const QString& key)
{
    return form.queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

// One HTTP connection of the page: a request read within its bounds, then either one
// response or, for /events, a stream kept open.
class HttpClient : public QObject {
public:
    HttpClient(QTcpSocket* connection, TeacherPage* owner)
        : QObject(owner), socket(connection), page(owner)
    {
        socket->setParent(this);
        deadline.setSingleShot(true);
        // A request that does not come in time gets 408; a response the browser does not take
        // in time is dropped, so that no connection stays for ever.
        connect(&deadline, &QTimer::timeout, this, [this] {
            if (sent)
                socket->abort();
            else
                finish(408);
        });
        deadline.start(TeacherPage::RequestLimitMs);
        connect(socket, &QTcpSocket::readyRead, this, &HttpClient::read);
        connect(socket, &QTcpSocket::disconnected, this, [this] { page->forget(this); });
    }

    void read()
    {
        if (answered) {
            socket->readAll(); // a stream takes nothing more from the browser
            return;
        }
        while (socket->bytesAvailable() > 0 && !answered) {
            switch (request.feed(socket->read(16 * 1024))) {
            case HttpRequest::Progress::NeedMore:
                break;
            case HttpRequest::Progress::Complete:
                answered = true;
                deadline.stop();
                page->respond(this);
                return;
            case HttpRequest::Progress::Failed:
                finish(request.failure());
                return;
            }
        }
    }

    void send(const QByteArray& bytes)
    {
        answered = true;
        sent = true;
        deadline.start(TeacherPage::RequestLimitMs);
        socket->write(bytes);
        socket->disconnectFromHost(); // once written
    }

    void finish(int status) { send(textResponse(status, u"要求を受け付けられません。"_s)); }

    QTcpSocket* socket;
    TeacherPage* page;
    HttpRequest request;
    QTimer deadline;
    bool answered = false;
    bool sent = false; // a whole response, after which the connection closes
    QByteArray follow; // a stream's learner, whose dialogue it is sent
};

TeacherPage::TeacherPage(Classroom* classroom, Settings settings,
                         std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), classroom_(classroom), settings_(std::move(settings)), log_(std::move(log))
{
    if (settings_.token.isEmpty())
        settings_.token = randomToken();
    connect(&server_, &QTcpServer::newConnection, this, &TeacherPage::accept);
    keepAlive_.setInterval(KeepAliveMs);
    connect(&keepAlive_, &QTimer::timeout, this, [this] { broadcast(": keep-alive\n\n"); });
    keepAlive_.start();
    // A learner's changes go out together every CoalesceMs: a class at full speed makes one
    // update a learner in that time, not one for each command.
    flush_.setSingleShot(true);
    flush_.setInterval(CoalesceMs);
    connect(&flush_, &QTimer::timeout, this, [this] {
        QByteArray events;
        for (const QByteArray& name : std::as_const(dirty_)) {
            if (const Classroom::Learner* learner = classroom_->find(name))
                events += sseEvent("learner", classroom_->toJson(*learner));
        }
        dirty_.clear();
        broadcast(events);
    });
    classroom_->setListener(Classroom::Listener{
        [this](const Classroom::Learner& learner) {
            if (streams_.isEmpty())
                return;
            dirty_.insert(learner.name);
            if (!flush_.isActive())
                flush_.start();
        },
        [this](const Classroom::Learner& learner, const QByteArray& line) {
            // A dialogue's lines only to the pages that follow that learner.
            QByteArray event;
            const QList<HttpClient*> streams = streams_;
            for (HttpClient* client : streams) {
                if (client->follow != learner.name)
                    continue;
                if (event.isEmpty())
                    event = sseEvent("line", {{u"name"_s, QString::fromUtf8(learner.name)},
                                              {u"line"_s, QString::fromUtf8(line)}});
                push(client, event);
            }
        },
    });
}

TeacherPage::~TeacherPage()
{
    classroom_->setListener({});
}

bool TeacherPage::listen(QString* error, bool* inUse)
{
    if (!server_.listen(settings_.address, settings_.port)) {
        *inUse = server_.serverError() == QAbstractSocket::AddressInUseError;
        *error = server_.errorString();
        return false;
    }
    return true;
}

QString TeacherPage::url() const
{
    const bool v6 = settings_.address.protocol() == QAbstractSocket::IPv6Protocol;
    QString host = settings_.address.toString();
    if (settings_.address == QHostAddress(QHostAddress::AnyIPv4) ||
        settings_.address == QHostAddress(QHostAddress::Any))
        host = u"127.0.0.1"_s;
    else if (v6)
        host = u'[' + host + u']';
    return u"http://%1:%2/?token=%3"_s.arg(host).arg(port()).arg(QString::fromLatin1(token()));
}

void TeacherPage::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (clients_.size() >= MaxClients) {
            socket->write(
                textResponse(503, u"接続が多すぎます。しばらくしてから開いてください。"_s));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        clients_.append(new HttpClient(socket, this));
    }
}

void TeacherPage::forget(HttpClient* client)
{
    clients_.removeOne(client);
    streams_.removeOne(client);
    client->deleteLater();
}

bool TeacherPage::hostAllowed(const QByteArray& field) const
{
    // host:port, [v6]:port; the port must be ours, as the browser sends it.
    const QString value = QString::fromLatin1(field).toLower();
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon < 0 || value.mid(colon + 1) != QString::number(port()))
        return false;
    QString host = value.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const QHostAddress& bound = settings_.address;
    const bool anyAddress =
        bound == QHostAddress(QHostAddress::AnyIPv4) || bound == QHostAddress(QHostAddress::Any);
    if (host == u"localhost"_s)
        return bound.isLoopback() || anyAddress;
    QHostAddress literal;
    if (literal.setAddress(host))
        return anyAddress || literal.isEqual(bound, QHostAddress::TolerantConversion);
    for (const QString& name : settings_.hostNames) {
        if (host == name.toLower())
            return true;
    }
    return false;
}

QByteArray TeacherPage::cookieName() const
{
    // A browser sends a host's cookies to each of its ports: the port in the name keeps two
    // servers of one computer from taking each other's.
    return "quillon_teacher_" + QByteArray::number(port());
}

bool TeacherPage::hasCookie(const QByteArray& cookies) const
{
    const QByteArray name = cookieName() + '=';
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.startsWith(name) && sameSecret(pair.mid(name.size()), settings_.token))
            return true;
    }
    return false;
}

QByteArray TeacherPage::hello(const QByteArray& follow) const
{
    QJsonArray samples;
    for (const QString& name : classroom_->sampleNames())
        samples.append(name);
    QJsonObject data{{u"learners"_s, classroom_->toJson()}, {u"samples"_s, samples}};
    // The followed learner's dialogue so far; its next lines come as "line" events.
    if (const Classroom::Learner* learner = classroom_->find(follow))
        data.insert(u"dialogue"_s, QJsonObject{{u"name"_s, QString::fromUtf8(learner->name)},
                                               {u"lines"_s, Classroom::dialogueJson(*learner)}});
    return sseEvent("hello", data);
}

void TeacherPage::startStream(HttpClient* client, const QByteArray& follow)
{
    if (streams_.size() >= MaxStreams) {
        client->finish(503);
        return;
    }
    streams_.append(client);
    client->follow = follow;
    client->socket->write("HTTP/1.1 200 OK\r\n" + CommonFields +
                          "Content-Type: text/event-stream; charset=utf-8\r\n"
                          "Connection: keep-alive\r\n\r\n" +
                          hello(follow));
}

void TeacherPage::push(HttpClient* client, const QByteArray& bytes)
{
    if (client->socket->bytesToWrite() > StreamBacklog) {
        log_(u"teacher's page: an event stream fell more than %1 octets behind and was closed; "
             "the browser opens it again"_s.arg(StreamBacklog));
        streams_.removeOne(client);
        client->socket->abort();
        return;
    }
    client->socket->write(bytes);
}

void TeacherPage::broadcast(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const QList<HttpClient*> streams = streams_;
    for (HttpClient* client : streams)
        push(client, bytes);
}

void TeacherPage::respond(HttpClient* client)
{
    const HttpRequest& request = client->request;
    if (!hostAllowed(request.field("host"))) {
        log_(u"teacher's page: refused a request for host \"%1\""_s.arg(
            QString::fromLatin1(request.field("host").left(80))));
        client->send(textResponse(
            403,
            u"このアドレスでは先生のページを開けません。サーバーが表示した URL で開いてください。"_s));
        return;
    }
    const QByteArray& path = request.path();
    const QUrlQuery query(QString::fromUtf8(request.query()));
    if (request.method() == "GET" && path == "/" && query.hasQueryItem(u"token"_s)) {
        if (!sameSecret(formValue(query, u"token"_s).toLatin1(), settings_.token)) {
            client->send(textResponse(403, u"この URL の鍵は違います。"_s));
            return;
        }
        // The token leaves the address bar: from now on the cookie carries it.
        client->send(response(303, "text/plain; charset=utf-8", {},
                              "Location: /\r\nSet-Cookie: " + cookieName() + '=' + settings_.token +
                                  "; Path=/; HttpOnly; SameSite=Strict\r\n"));
        return;
    }
    if (!hasCookie(request.field("cookie"))) {
        client->send(textResponse(
            403, u"先生のページを開くには、サーバーの起動時に表示された URL を使ってください。"_s));
        return;
    }
    if (request.method() == "GET") {
        for (const Asset& asset : Assets) {
            if (path == asset.path) {
                QFile file(QString::fromLatin1(asset.resource));
                const bool opened = file.open(QIODevice::ReadOnly);
                client->send(opened ? response(200, asset.type, file.readAll())
                                    : textResponse(404, u"ありません。"_s));
                return;
            }
        }
        if (path == "/events") {
            startStream(client, formValue(query, u"follow"_s).toUtf8());
            return;
        }
        client->send(textResponse(404, u"ありません。"_s));
        return;
    }
    if (request.method() != "POST") {
        client->send(textResponse(405, u"その方法では使えません。"_s));
        return;
    }
    // The cookie is SameSite=Strict already; a browser's Origin that names another site is
    // turned away all the same.
    if (const QByteArray origin = request.field("origin");
        !origin.isEmpty() && origin != "http://" + request.field("host")) {
        client->send(textResponse(403, u"ほかのサイトからの操作は受け付けません。"_s));
        return;
    }
    const QUrlQuery form(QString::fromUtf8(request.body()).replace(u'+', u' '));
    const QByteArray name = formValue(form, u"name"_s).toUtf8();
    QString why;
    bool ok = false;
    if (path == "/api/deliver") {
        const QString sample = formValue(form, u"sample"_s);
        ok = sample.isEmpty() ? classroom_->deliver(name, formValue(form, u"from"_s),
                                                    formValue(form, u"subject"_s),
                                                    formValue(form, u"body"_s), &why)
                              : classroom_->deliverSample(name, sample, &why);
    } else if (path == "/api/reset") {
        ok = classroom_->reset(name, &why);
    } else if (path == "/api/end") {
        ok = classroom_->endSession(name, &why);
    } else {
        client->send(textResponse(404, u"ありません。"_s));
        return;
    }
    client->send(ok ? jsonResponse(200, {{u"ok"_s, true}})
                    : jsonResponse(409, {{u"ok"_s, false}, {u"error"_s, why}}));
}
