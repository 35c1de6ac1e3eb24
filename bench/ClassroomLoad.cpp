#include "ClassroomLoad.h"

#include "demo-server/DemoServerProcess.h"
#include "demo-server/PosixClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 120000;
// The commands a learner sends, in turn: each has a one-line reply.
const QByteArray Rotation[] = {"STAT", "NOOP", "LIST 1", "UIDL 1", "DELE 1", "RSET"};

// One learner: logs in, then sends its commands, each once the last one is answered. The
// time each was sent, by the number the page counts it under (USER is 1).
struct Learner {
    QByteArray name;
    QTcpSocket socket;
    QByteArray buffer;
    int sent = 0;  // commands sent so far
    int shown = 0; // of them, shown on the page
    int wanted = 0;
    bool greeted = false;
    std::vector<qint64> sentAt; // ns, by command number - 1

    void send(const QByteArray& line, const QElapsedTimer& clock)
    {
        sentAt.push_back(clock.nsecsElapsed());
        ++sent;
        socket.write(line + "\r\n");
    }
    void next(const QElapsedTimer& clock)
    {
        if (sent == 0)
            send("USER " + name, clock);
        else if (sent == 1)
            send("PASS pw", clock);
        else if (sent < wanted)
            send(Rotation[(sent - 2) % std::size(Rotation)], clock);
    }
    bool done() const { return sent >= wanted && buffer.isEmpty(); }
};

QString mb(qint64 kb)
{
    return kb <= 0 ? QStringLiteral("?")
                   : QStringLiteral("%1 MB").arg(double(kb) / 1024, 0, 'f', 1);
}

} // namespace

QStringList classroomLoad(int learners, int commands)
{
    QTemporaryDir dir;
    QFile users(dir.filePath(QStringLiteral("users.txt")));
    if (!users.open(QIODevice::WriteOnly))
        return {QStringLiteral("| classroom | no temporary folder | | |")};
    for (int i = 0; i < learners; ++i)
        users.write("learner" + QByteArray::number(i) + " pw\n");
    users.close();
    DemoServerProcess demo({QStringLiteral("--users"), users.fileName(),
                            QStringLiteral("--teacher"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--tls-listen"), QStringLiteral("none"),
                            QStringLiteral("--auth-failure-delay"), QStringLiteral("0")});
    const QByteArray out = demo.outputUntil("teacher's page on http://127.0.0.1:");
    const qsizetype at = out.indexOf("teacher's page on http://127.0.0.1:");
    if (!demo.ready() || at < 0)
        return {QStringLiteral("| classroom | the demo server did not start | | |")};
    const QByteArray url = out.mid(at + 18, out.indexOf('\n', at) - at - 18);
    const quint16 httpPort = quint16(url.mid(17, url.indexOf('/', 17) - 17).toUInt());
    const QByteArray token = url.mid(url.indexOf("token=") + 6);

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    std::vector<std::unique_ptr<Learner>> all;
    std::map<QByteArray, Learner*> byName;
    QList<double> latencies; // ms
    int updates = 0;

    // The page's event stream, read as the browser's EventSource reads it.
    QTcpSocket page;
    QByteArray stream;
    bool streaming = false;
    QObject::connect(&page, &QTcpSocket::readyRead, &loop, [&] {
        stream += page.readAll();
        qsizetype end;
        while ((end = stream.indexOf("\n\n")) >= 0) {
            const QByteArray event = stream.left(end);
            stream.remove(0, end + 2);
            if (!streaming && event.contains("event: hello")) {
                streaming = true;
                for (auto& learner : all) {
                    learner->socket.connectToHost(QHostAddress::LocalHost, demo.port());
                }
            }
            if (!event.startsWith("event: learner\ndata: "))
                continue;
            const QJsonObject data = QJsonDocument::fromJson(event.mid(21)).object();
            Learner* learner = byName[data.value(QStringLiteral("name")).toString().toUtf8()];
            // An update shows every command up to its count, however many came since the last.
            const int number = data.value(QStringLiteral("commands")).toInt();
            while (learner && learner->shown < std::min(number, int(learner->sentAt.size()))) {
                latencies.append(double(clock.nsecsElapsed() - learner->sentAt[learner->shown]) /
                                 1e6);
                ++learner->shown;
                ++updates;
            }
        }
    });
    for (int i = 0; i < learners; ++i) {
        auto learner = std::make_unique<Learner>();
        learner->name = "learner" + QByteArray::number(i);
        learner->wanted = commands;
        Learner* l = learner.get();
        byName[l->name] = l;
        QObject::connect(&l->socket, &QTcpSocket::readyRead, &loop, [&, l] {
            l->buffer += l->socket.readAll();
            qsizetype end;
            while ((end = l->buffer.indexOf("\r\n")) >= 0) {
                l->buffer.remove(0, end + 2);
                l->greeted = true;
                l->next(clock);
            }
        });
        all.push_back(std::move(learner));
    }
    QObject::connect(&page, &QTcpSocket::connected, &loop, [&] {
        // Following one learner's dialogue, as when the teacher has clicked a row.
        page.write("GET /events?follow=learner0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                   QByteArray::number(httpPort) + "\r\nCookie: quillon_teacher_" +
                   QByteArray::number(httpPort) + "=" + token +
                   "\r\nAccept: text/event-stream\r\n\r\n");
    });
    page.connectToHost(QHostAddress::LocalHost, httpPort);

    const qint64 expected = qint64(learners) * commands;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (updates >= expected || clock.elapsed() > WaitMs)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 rssKb = processStatusKb(demo.pid(), "VmRSS");
    const qint64 peakKb = processStatusKb(demo.pid(), "VmHWM");
    all.clear();
    demo.stop();

    std::sort(latencies.begin(), latencies.end());
    const auto at99 = [&](double q) {
        return latencies.isEmpty() ? -1.0 : latencies[qsizetype(q * double(latencies.size() - 1))];
    };
    const auto ms = [](double v) {
        return v < 0 ? QStringLiteral("none") : QStringLiteral("%1 ms").arg(v, 0, 'f', 1);
    };
    return {
        QStringLiteral("| %1 learners, %2 commands each, page open: commands shown | %3 of %4 in "
                       "%5 s | every one |")
            .arg(learners)
            .arg(commands)
            .arg(updates)
            .arg(expected)
            .arg(seconds, 0, 'f', 1),
        QStringLiteral(
            "| command to its update on the page, median / 99th / slowest | %1 / %2 / %3 | "
            "slowest within 1 s |")
            .arg(ms(at99(0.5)), ms(at99(0.99)), ms(latencies.isEmpty() ? -1 : latencies.last())),
        QStringLiteral("| resident at the end / peak | %1 / %2 | under 200 MB |")
            .arg(mb(rssKb), mb(peakKb)),
    };
}
