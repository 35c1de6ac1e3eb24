// The submission session over bytes: each command's reply, the dot rule, the bounds, and
// STARTTLS's cut; a message fed in pieces of every size comes out the same.
#include "smtp/SmtpSession.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Delivery {
    QList<QByteArray> names;
    QByteArray message;
};

struct Fixture {
    explicit Fixture(qsizetype maxMessage = 1024)
    {
        SmtpSession::Settings settings;
        settings.maxMessage = maxMessage;
        settings.tlsAvailable = true;
        settings.isLearner = [](const QByteArray& name) { return name == "ann" || name == "bob"; };
        settings.deliver = [this](const QList<QByteArray>& names, const QByteArray& message,
                                  QString* why) {
            if (full) {
                *why = u"the maildrop of ann is full"_s;
                return false;
            }
            deliveries.append({names, message});
            return true;
        };
        session = std::make_unique<SmtpSession>(std::move(settings));
    }
    // The replies' codes, one for each reply line that ends a reply.
    QByteArrayList codes(const QByteArray& bytes) const
    {
        QByteArrayList out;
        for (const QByteArray& line : session->receive(bytes).split('\n')) {
            if (line.size() >= 4 && line[3] == ' ')
                out.append(line.left(3));
        }
        return out;
    }
    std::unique_ptr<SmtpSession> session;
    QList<Delivery> deliveries;
    bool full = false;
};

const QByteArray Envelope = "EHLO me\r\nMAIL FROM:<x@example.org>\r\nRCPT TO:<ann@anything>\r\n"
                            "DATA\r\n";

} // namespace

class SmtpSessionTest : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void unstuffsDotsInPiecesOfAnySize_data();
    void unstuffsDotsInPiecesOfAnySize();
    void boundsTheMessage();
    void startTlsDropsWhatCameInTheClear();
    void advertisesWhatItDoes();
    void localPart_data();
    void localPart();
};

void SmtpSessionTest::replies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("codes");
    QTest::addColumn<int>("delivered");

    QTest::newRow("a message") << Envelope + "Subject: s\r\n\r\nbody\r\n.\r\nQUIT\r\n"
                               << QByteArrayList{"250", "250", "250", "354", "250", "221"} << 1;
    QTest::newRow("helo, lower case, bare LF")
        << "helo me\nmail from:<x@y>\nrcpt to:<bob>\ndata\nbody\n.\n"_ba
        << QByteArrayList{"250", "250", "250", "354", "250"} << 1;
    QTest::newRow("unknown recipient")
        << "EHLO me\r\nMAIL FROM:<x@y>\r\nRCPT TO:<carol@y>\r\nDATA\r\n"_ba
        << QByteArrayList{"250", "250", "550", "554"} << 0;
    QTest::newRow("one known, one not")
        << "EHLO me\r\nMAIL FROM:<x@y>\r\nRCPT TO:<carol@y>\r\nRCPT TO:<bob@y>\r\nDATA\r\nb\r\n.\r\n"_ba
        << QByteArrayList{"250", "250", "550", "250", "354", "250"} << 1;
    QTest::newRow("mail before ehlo") << "MAIL FROM:<x@y>\r\n"_ba << QByteArrayList{"503"} << 0;
    QTest::newRow("rcpt before mail")
        << "EHLO me\r\nRCPT TO:<ann>\r\n"_ba << QByteArrayList{"250", "503"} << 0;
    QTest::newRow("mail without brackets")
        << "EHLO me\r\nMAIL FROM:x@y\r\n"_ba << QByteArrayList{"250", "501"} << 0;
    QTest::newRow("rset forgets the envelope")
        << "EHLO me\r\nMAIL FROM:<x@y>\r\nRCPT TO:<ann>\r\nRSET\r\nDATA\r\n"_ba
        << QByteArrayList{"250", "250", "250", "250", "503"} << 0;
    QTest::newRow("declared size too large")
        << "EHLO me\r\nMAIL FROM:<x@y> SIZE=2000\r\n"_ba << QByteArrayList{"250", "552"} << 0;
    QTest::newRow("noop, unknown, ehlo without name")
        << "NOOP\r\nVRFY ann\r\nEHLO\r\n"_ba << QByteArrayList{"250", "500", "501"} << 0;
    QTest::newRow("line too long")
        << "EHLO " + QByteArray(SmtpSession::MaxCommandLine, 'a') + "\r\nNOOP\r\n"
        << QByteArrayList{"500", "250"} << 0;
    QByteArray errors;
    for (int i = 0; i < SmtpSession::MaxErrors + 5; ++i)
        errors += "BAD\r\n";
    QByteArrayList codes(SmtpSession::MaxErrors - 1, "500");
    codes.append("421");
    QTest::newRow("too many errors close") << errors << codes << 0;
}

void SmtpSessionTest::replies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, codes);
    QFETCH(int, delivered);
    Fixture f;
    QCOMPARE(f.codes(bytes), codes);
    QCOMPARE(f.deliveries.size(), delivered);
}

void SmtpSessionTest::unstuffsDotsInPiecesOfAnySize_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("dot lines") << "..profile\r\n...\r\n..\r\nend\r\n.\r\n"_ba
                               << ".profile\r\n..\r\n.\r\nend\r\n"_ba;
    QTest::newRow("a dot inside a line stays") << "a.b\r\n .c\r\n.\r\n"_ba
                                               << "a.b\r\n .c\r\n"_ba;
    QTest::newRow("empty message") << ".\r\n"_ba << QByteArray();
    QTest::newRow("long line, dot after its first piece")
        << QByteArray(SmtpSession::MaxCommandLine + 10, 'x') + ".y\r\n.\r\n"
        << QByteArray(SmtpSession::MaxCommandLine + 10, 'x') + ".y\r\n";
}

void SmtpSessionTest::unstuffsDotsInPiecesOfAnySize()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, message);
    for (const qsizetype piece :
         {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), wire.size()}) {
        Fixture f;
        f.session->receive(Envelope);
        QByteArray replies;
        for (qsizetype at = 0; at < wire.size(); at += piece)
            replies +=
                f.session->receive(QByteArrayView(wire).sliced(at, qMin(piece, wire.size() - at)));
        QVERIFY2(replies.startsWith("250 "), replies.constData());
        QCOMPARE(f.deliveries.size(), 1);
        QCOMPARE(f.deliveries[0].message, message);
        QCOMPARE(f.deliveries[0].names, QList<QByteArray>{"ann"});
    }
}

void SmtpSessionTest::boundsTheMessage()
{
    Fixture f(100);
    f.session->receive(Envelope);
    // Taken and dropped as it comes, never held; refused at its end, and the session goes on.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(f.session->receive(QByteArray(99, 'a') + "\r\n").isEmpty());
    QVERIFY(f.session->receive(".\r\n").startsWith("552 "));
    QVERIFY(f.deliveries.isEmpty());
    QCOMPARE(f.codes("MAIL FROM:<x@y>\r\nRCPT TO:<ann>\r\nDATA\r\nok\r\n.\r\n"),
             (QByteArrayList{"250", "250", "354", "250"}));
    // A full maildrop: a temporary failure, with the reason.
    f.full = true;
    QVERIFY(f.session->receive("MAIL FROM:<x@y>\r\nRCPT TO:<ann>\r\nDATA\r\nok\r\n.\r\n")
                .endsWith("452 4.2.2 the maildrop of ann is full\r\n"));
}

void SmtpSessionTest::startTlsDropsWhatCameInTheClear()
{
    Fixture f;
    // RFC 3207 section 4: a MAIL sent along with STARTTLS is no command under TLS.
    QCOMPARE(f.codes("EHLO me\r\nSTARTTLS\r\nMAIL FROM:<x@y>\r\n"), (QByteArrayList{"250", "220"}));
    QVERIFY(f.session->startingTls());
    QVERIFY(f.session->receive("RCPT TO:<ann>\r\n").isEmpty());
    f.session->setEncrypted();
    QCOMPARE(f.codes("MAIL FROM:<x@y>\r\n"), QByteArrayList{"503"}); // EHLO comes again
    const QByteArray ehlo = f.session->receive("EHLO me\r\n");
    QVERIFY(!ehlo.contains("STARTTLS"));
    QCOMPARE(f.codes("STARTTLS\r\n"), QByteArrayList{"503"});
}

void SmtpSessionTest::advertisesWhatItDoes()
{
    Fixture f(4096);
    QVERIFY(f.session->greeting().startsWith("220 "));
    QCOMPARE(f.session->receive("EHLO me\r\n"),
             "250-quillon-demo greets me\r\n250-SIZE 4096\r\n250-STARTTLS\r\n250 8BITMIME\r\n"_ba);
    QVERIFY(!f.session->finished());
    f.session->receive("QUIT\r\nNOOP\r\n");
    QVERIFY(f.session->finished());
}

void SmtpSessionTest::localPart_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("brackets") << "<ann@example.org>"_ba
                              << "ann"_ba;
    QTest::newRow("no domain") << "<ann>"_ba
                               << "ann"_ba;
    QTest::newRow("bare") << "ann@x"_ba
                          << "ann"_ba;
    QTest::newRow("parameters") << "<bob@x> NOTIFY=NEVER"_ba
                                << "bob"_ba;
    QTest::newRow("source route") << "<@a,@b:ann@c>"_ba
                                  << "ann"_ba;
    QTest::newRow("unclosed") << "<ann@x"_ba << QByteArray();
    QTest::newRow("empty") << "<>"_ba << QByteArray();
}

void SmtpSessionTest::localPart()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, name);
    QCOMPARE(SmtpSession::localPart(path), name);
}

QTEST_APPLESS_MAIN(SmtpSessionTest)
#include "SmtpSessionTest.moc"
