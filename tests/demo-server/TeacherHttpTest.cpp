// The teacher page's request reader: requests cut anywhere, and every bound it keeps.
#include "teacher/HttpRequest.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TeacherHttpTest : public QObject {
    Q_OBJECT

private slots:
    void readsRequestsCutAnywhere_data();
    void readsRequestsCutAnywhere();
    void refuses_data();
    void refuses();
    void boundsAFloodWithoutEnd();
};

void TeacherHttpTest::readsRequestsCutAnywhere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("get") << "GET /?token=abc HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"_ba
                         << "GET"_ba
                         << "/"_ba
                         << "token=abc"_ba << QByteArray();
    QTest::newRow("post with body")
        << "POST /api/reset HTTP/1.1\r\nHost: h:1\r\nContent-Length: 8\r\n\r\nname=ann"_ba
        << "POST"_ba
        << "/api/reset"_ba << QByteArray() << "name=ann"_ba;
    QTest::newRow("a second request after the body is not read")
        << "POST /x HTTP/1.1\r\nHost: h:1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n"_ba
        << "POST"_ba
        << "/x"_ba << QByteArray() << "ab"_ba;
}

void TeacherHttpTest::readsRequestsCutAnywhere()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        HttpRequest request;
        const HttpRequest::Progress first = request.feed(QByteArrayView(bytes).first(cut));
        const HttpRequest::Progress last = first == HttpRequest::Progress::Complete
                                               ? first
                                               : request.feed(QByteArrayView(bytes).sliced(cut));
        QCOMPARE(last, HttpRequest::Progress::Complete);
        QCOMPARE(request.method(), method);
        QCOMPARE(request.path(), path);
        QCOMPARE(request.query(), query);
        QCOMPARE(request.body(), body);
        QVERIFY(!request.field("host").isEmpty());
    }
}

void TeacherHttpTest::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const QByteArray host = "Host: h:1\r\n";
    QTest::newRow("no host") << "GET / HTTP/1.1\r\n\r\n"_ba << 400;
    QTest::newRow("two hosts") << "GET / HTTP/1.1\r\n" + host + host + "\r\n" << 400;
    QTest::newRow("not http") << "GET / SPDY/3\r\n" + host + "\r\n" << 400;
    QTest::newRow("absolute form") << "GET http://h/ HTTP/1.1\r\n" + host + "\r\n" << 400;
    QTest::newRow("folded field") << "GET / HTTP/1.1\r\n" + host + " more\r\n\r\n" << 400;
    QTest::newRow("blank before colon") << "GET / HTTP/1.1\r\nHost : h:1\r\n\r\n"_ba << 400;
    QTest::newRow("two lengths") << "POST / HTTP/1.1\r\n" + host +
                                        "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"
                                 << 400;
    QTest::newRow("length not a number")
        << "POST / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n"
        << 400;
    QTest::newRow("body too large")
        << "POST / HTTP/1.1\r\n" + host +
               "Content-Length: " + QByteArray::number(HttpRequest::MaxBody + 1) + "\r\n\r\n"
        << 413;
    QTest::newRow("huge length") << "POST / HTTP/1.1\r\n" + host +
                                        "Content-Length: 99999999999999999999999\r\n\r\n"
                                 << 413;
    QTest::newRow("chunked") << "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"
                             << 501;
    QByteArray many = "GET / HTTP/1.1\r\n" + host;
    for (int i = 0; i < HttpRequest::MaxFields + 1; ++i)
        many += "X-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("too many fields") << many + "\r\n" << 431;
    QTest::newRow("head too large")
        << "GET / HTTP/1.1\r\n" + host + "X: " + QByteArray(HttpRequest::MaxHead, 'a') + "\r\n\r\n"
        << 431;
}

void TeacherHttpTest::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    HttpRequest request;
    QCOMPARE(request.feed(bytes), HttpRequest::Progress::Failed);
    QCOMPARE(request.failure(), status);
}

void TeacherHttpTest::boundsAFloodWithoutEnd()
{
    // A head that never ends is refused once it passes the bound, whatever comes after.
    HttpRequest request;
    QCOMPARE(request.feed("GET / HTTP/1.1\r\n"), HttpRequest::Progress::NeedMore);
    HttpRequest::Progress progress = HttpRequest::Progress::NeedMore;
    qsizetype fed = 0;
    while (progress == HttpRequest::Progress::NeedMore && fed < 10 * HttpRequest::MaxHead) {
        progress = request.feed(QByteArray(1000, 'x'));
        fed += 1000;
    }
    QCOMPARE(progress, HttpRequest::Progress::Failed);
    QCOMPARE(request.failure(), 431);
    QVERIFY(fed <= HttpRequest::MaxHead + 1000);
    QCOMPARE(request.feed("\r\n\r\n"), HttpRequest::Progress::Failed);
}

QTEST_APPLESS_MAIN(TeacherHttpTest)
#include "TeacherHttpTest.moc"
