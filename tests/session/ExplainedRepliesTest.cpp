// Every reply explained in Japanese: each -ERR by the command it answers and the state, each
// response code, and after UIDL which mail an earlier connection of the account saw.
#include "accounts/SeenMessages.h"
#include "support/CommentTexts.h"
#include "support/Dialogue.h"

#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

// A store that keeps the ids in memory and may refuse to save them.
class MemorySeen : public SeenMessages {
public:
    QByteArrayList load(const QString& account) override { return kept.value(account); }
    int save(const QString& account, const QByteArrayList& ids) override
    {
        if (error)
            return error;
        kept.insert(account, ids);
        ++saves;
        return 0;
    }
    QHash<QString, QByteArrayList> kept;
    int error = 0;
    int saves = 0;
};

// Logs in and types a command, whose reply the test sends.
void typeLoggedIn(Dialogue& d, const QString& command)
{
    d.login();
    QVERIFY(d.session.SendTypedCommand(command));
    d.sent();
}

} // namespace

class ExplainedRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void refusalIsExplainedByItsCommandAndState_data();
    void refusalIsExplainedByItsCommandAndState();
    void refusedLoginLeavesUserToTheTypedCommand();
    void responseCodeIsExplained_data();
    void responseCodeIsExplained();
    void capaAfterStlsSaysWhyStlsIsGone_data();
    void capaAfterStlsSaysWhyStlsIsGone();
    void uidlTellsTheMailSeenBefore_data();
    void uidlTellsTheMailSeenBefore();
    void uidlOfOneMessage();
    void idsThatCannotBeKeptAreTold();
    void listingIsReadWithinItsBounds();
};

void ExplainedRepliesTest::refusalIsExplainedByItsCommandAndState_data()
{
    QTest::addColumn<QString>("steps"); // the dialogue up to the refused command
    QTest::addColumn<QString>("typed"); // then typed, when not empty
    QTest::addColumn<QString>("comment");

    const QString greeted = u"[ComConnect]\nS: +OK ready\n"_s;
    QTest::newRow("greeting") << u"[ComConnect]\nS: -ERR busy"_s << QString()
                              << u"★サーバは接続を断りました（挨拶が -ERR）。混み合っているか"_s;
    QTest::newRow("PASS") << greeted + u"[ComUser]\nC: USER alice\nS: +OK\n[ComPass]\n"
                                       "C: PASS secret\nS: -ERR no"_s
                          << QString() << expected::passRefused.chopped(2);
    QTest::newRow("unknown command")
        << greeted + u"[ComUser]\nC: USER alice\nS: +OK\n[ComPass]\nC: PASS secret\nS: +OK"_s
        << u"XYZZY"_s
        << u"★サーバはこのコマンドを断りました。知らないコマンドか、綴りの誤りと考えられます"_s;
    QTest::newRow("outside its state")
        << greeted << u"STAT"_s
        << u"★STATは処理 (TRANSACTION)の状態でだけ使えるコマンドです。いまは認証 (AUTHORIZATION)"
           "の状態なので、サーバが断りました（RFC 1939 3章）"_s;
    QTest::newRow("no such message")
        << greeted + u"[ComUser]\nC: USER alice\nS: +OK\n[ComPass]\nC: PASS secret\nS: +OK"_s
        << u"RETR 9"_s << expected::noSuchMessage.chopped(2);
    QTest::newRow("UIDL not offered")
        << greeted + u"[ComUser]\nC: USER alice\nS: +OK\n[ComPass]\nC: PASS secret\nS: +OK"_s
        << u"UIDL"_s << u"★このサーバは UIDL に対応していないと考えられます"_s;
}

void ExplainedRepliesTest::refusalIsExplainedByItsCommandAndState()
{
    QFETCH(QString, steps);
    QFETCH(QString, typed);
    QFETCH(QString, comment);
    Dialogue d;
    QVERIFY(d.script(steps));
    if (!typed.isEmpty()) {
        QVERIFY(d.session.SendTypedCommand(typed));
        d.sent();
        d.server("-ERR no\r\n");
    }
    // The refusal, its blank line and then the comment.
    const QString transcript = d.transcript();
    const qsizetype at = transcript.lastIndexOf(u"-ERR "_s);
    QVERIFY(at >= 0);
    const QString after = transcript.sliced(transcript.indexOf(u"\r\n\r\n"_s, at) + 4);
    QVERIFY2(after.startsWith(comment), qPrintable(after));
}

// What the comment says of USER after a refused PASS is what the window does.
void ExplainedRepliesTest::refusedLoginLeavesUserToTheTypedCommand()
{
    Dialogue d;
    QVERIFY(d.script(u"[ComConnect]\nS: +OK ready\n[ComUser]\nC: USER alice\nS: +OK\n"
                     "[ComPass]\nC: PASS secret\nS: -ERR no"_s));
    QVERIFY(d.transcript().endsWith(expected::passRefused));
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComUser));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComQuit));
    QVERIFY(d.session.SendTypedCommand(u"USER bob"_s));
    QCOMPARE(d.sent(), QByteArray("USER bob\r\n"));
}

void ExplainedRepliesTest::responseCodeIsExplained_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("comment");
    QTest::newRow("IN-USE") << QByteArray("-ERR [IN-USE] locked")
                            << u"★応答コード [IN-USE]（RFC 2449 8.1.2）: 認証はできたものの、"_s;
    QTest::newRow("LOGIN-DELAY")
        << QByteArray("-ERR [LOGIN-DELAY] wait")
        << u"★応答コード [LOGIN-DELAY]（RFC 2449 8.1.1）: 前のログインから"_s;
    QTest::newRow("SYS/TEMP")
        << QByteArray("-ERR [SYS/TEMP] later")
        << u"★応答コード [SYS/TEMP]（RFC 3206 4章）: サーバ側の一時的な問題"_s;
    QTest::newRow("SYS/PERM") << QByteArray("-ERR [SYS/PERM] broken")
                              << u"★応答コード [SYS/PERM]（RFC 3206 4章）: サーバ側の、すぐには"
                                 "直らない問題です"_s;
    QTest::newRow("SYS with another detail")
        << QByteArray("-ERR [SYS/DISK] full")
        << u"★応答コード [SYS/DISK]（RFC 3206 4章）: サーバ側の問題です"_s;
    QTest::newRow("AUTH") << QByteArray("-ERR [AUTH] wrong")
                          << u"★応答コード [AUTH]（RFC 3206 5章）: 認証の情報"_s;
    QTest::newRow("IN-USE, lower case, with detail")
        << QByteArray("-ERR [in-use/other] locked")
        << u"★応答コード [in-use/other]（RFC 2449 8.1.2）"_s;
    QTest::newRow("unknown")
        << QByteArray("-ERR [XFOO] what")
        << u"★応答コード [XFOO]（RFC 2449 8章）: このプログラムの知らないコード"
           "です"_s;
    QTest::newRow("on +OK") << QByteArray("+OK [XFOO] fine")
                            << u"★応答コード [XFOO]（RFC 2449 8章）"_s;
}

void ExplainedRepliesTest::responseCodeIsExplained()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, comment);
    Dialogue d;
    QVERIFY(d.script(u"[ComConnect]\nS: +OK ready\n[ComUser]\nC: USER alice\nS: +OK\n"
                     "[ComPass]\nC: PASS secret"_s));
    d.server(reply + "\r\n");
    // The code's line is the last, after what the reply itself means.
    const QString transcript = d.transcript();
    const QString last = transcript.sliced(transcript.lastIndexOf(u'★'));
    QVERIFY2(last.startsWith(comment) && last.endsWith(u"\r\n"_s), qPrintable(last));
    QCOMPARE(transcript.count(u"★応答コード"_s), 1);
    if (reply.startsWith("-ERR"))
        QVERIFY(transcript.contains(u"★ログインできませんでした（理由は次の行の応答コードのとおり"
                                    "です）。"_s));
}

void ExplainedRepliesTest::capaAfterStlsSaysWhyStlsIsGone_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("comment");
    const QString head = u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"_s;
    QTest::newRow("in the clear, STLS listed")
        << false << QByteArray("STLS\r\nUSER\r\n")
        << head + u"STLSがあれば、この接続のままTLSの暗号化を始められます"_s;
    QTest::newRow("in the clear, no STLS")
        << false << QByteArray("USER\r\n")
        << head + u"一覧にSTLSがないため、この接続のままではTLSの暗号化を始められません"
                  "（STLSに対応していないサーバか、途中の誰かが一覧から消したと考えられます。"
                  "RFC 2595 4章）"_s;
    QTest::newRow("after STLS, gone")
        << true << QByteArray("USER\r\n")
        << head + u"この接続はすでに暗号化されているため、一覧にSTLSはありません（RFC 2595 4章）"_s;
}

void ExplainedRepliesTest::capaAfterStlsSaysWhyStlsIsGone()
{
    QFETCH(bool, encrypted);
    QFETCH(QByteArray, list);
    QFETCH(QString, comment);
    Dialogue d;
    d.start();
    if (encrypted) {
        d.session.ComStlsClick();
        d.sent();
        d.server("+OK begin\r\n");
        d.socket.handshake();
    }
    d.session.ComCapaClick();
    QCOMPARE(d.sent(), QByteArray("CAPA\r\n"));
    d.server("+OK\r\n" + list + ".\r\n");
    QVERIFY2(d.transcript().endsWith(comment + u"\r\n"_s), qPrintable(d.transcript()));
}

void ExplainedRepliesTest::uidlTellsTheMailSeenBefore_data()
{
    QTest::addColumn<QByteArray>("first");  // the listing on the first connection
    QTest::addColumn<QByteArray>("second"); // and on the next
    QTest::addColumn<QString>("comment");   // after the second
    const QString stay = u"（番号は接続ごとに変わりますが、固有IDは変わりません。RFC 1939 7章）"_s;
    QTest::newRow("DELE 1 and QUIT: the numbers shift, the ids stay")
        << QByteArray("1 aaa\r\n2 bbb\r\n3 ccc\r\n") << QByteArray("1 bbb\r\n2 ccc\r\n")
        << u"★UIDLの一覧のうち1・2番の2通は、このアカウントで前の接続でも見たメールです"
           "（固有IDが同じ）。新しいメールはありません。メールをサーバに残すクライアントは、"
           "こうして新しいメールだけを受け取ります"_s +
               stay;
    QTest::newRow("new mail beside the old")
        << QByteArray("1 aaa\r\n") << QByteArray("1 aaa\r\n2 ddd\r\n")
        << u"★UIDLの一覧のうち1番の1通は、このアカウントで前の接続でも見たメールです"
           "（固有IDが同じ）。ほかの1通は初めて見るメールです。メールをサーバに残す"
           "クライアントは、こうして新しいメールだけを受け取ります"_s +
               stay;
    QTest::newRow("nothing seen before")
        << QByteArray("1 aaa\r\n") << QByteArray("1 eee\r\n")
        << u"★UIDLの一覧の1通は、どれもこのアカウントでは初めて見るメールです。固有IDを"
           "覚えておき、次の接続で見分けます"_s +
               stay;
    QTest::newRow("an empty mailbox")
        << QByteArray("1 aaa\r\n") << QByteArray()
        << u"★UIDLの一覧は空です。メールボックスにメールはありません"_s;
    // Lines RFC 1939 does not allow name no message: neither kept nor matched.
    const QByteArray tooLong = "1 " + QByteArray(71, 'x') + "\r\n";
    QTest::newRow("ids RFC 1939 does not allow")
        << tooLong + "2 a\x01z\r\n"
        << tooLong + "2 a\x01z\r\n"
        << u"★UIDLの一覧は空です。メールボックスにメールはありません"_s;
}

void ExplainedRepliesTest::uidlTellsTheMailSeenBefore()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, comment);
    Dialogue d;
    MemorySeen store;
    d.session.setSeenMessages(store);
    for (const QByteArray& listing : {first, second}) {
        typeLoggedIn(d, u"UIDL"_s);
        d.server("+OK\r\n" + listing + ".\r\n");
        d.session.ComQuitClick();
        d.server("+OK bye\r\n");
        d.socket.serverClose();
    }
    const QString transcript = d.transcript();
    const qsizetype at = transcript.lastIndexOf(u"★UIDL"_s);
    QVERIFY(at >= 0);
    QCOMPARE(transcript.sliced(at, transcript.indexOf(u"\r\n"_s, at) - at), comment);
    // The account is the user at the server and its port.
    QCOMPARE(store.kept.keys(), QStringList{u"alice@pop.example:110"_s});
}

void ExplainedRepliesTest::uidlOfOneMessage()
{
    Dialogue d;
    MemorySeen store;
    store.kept.insert(u"alice@pop.example:110"_s, {"old"});
    d.session.setSeenMessages(store);
    typeLoggedIn(d, u"UIDL 2"_s);
    d.server("+OK 2 old\r\n");
    QVERIFY2(d.transcript().endsWith(u"+OK 2 old\r\n★2番のメール（固有ID old）は、このアカウントで"
                                     "前の接続でも見たメールです（番号は接続ごとに変わりますが、"
                                     "固有IDは変わりません。RFC 1939 7章）\r\n"_s),
             qPrintable(d.transcript()));
    QVERIFY(d.session.SendTypedCommand(u"UIDL 3"_s));
    d.server("+OK 3 new\r\n");
    QVERIFY(d.transcript().endsWith(u"+OK 3 new\r\n★3番のメール（固有ID new）は、このアカウント"
                                    "では初めて見るメールです。固有IDを覚えておき、次の接続で"
                                    "見分けます（番号は接続ごとに変わりますが、固有IDは変わり"
                                    "ません。RFC 1939 7章）\r\n"_s));
    QCOMPARE(store.kept.value(u"alice@pop.example:110"_s), (QByteArrayList{"old", "new"}));
}

void ExplainedRepliesTest::idsThatCannotBeKeptAreTold()
{
    Dialogue d;
    MemorySeen store;
    store.error = ENOSPC;
    d.session.setSeenMessages(store);
    typeLoggedIn(d, u"UIDL"_s);
    d.server("+OK\r\n1 aaa\r\n.\r\n");
    QVERIFY2(d.transcript().endsWith(u"★固有IDを保存できませんでした（"_s + fileErrorText(ENOSPC) +
                                     u"）。次の接続では、前に見たメールを見分けられません\r\n"_s),
             qPrintable(d.transcript()));
    // The session goes on.
    QVERIFY(d.click(CommandButton::ComNoop));
}

// A listing longer than the store keeps is counted whole and kept up to its bound, and a
// line of a megabyte names no message.
void ExplainedRepliesTest::listingIsReadWithinItsBounds()
{
    Dialogue d;
    MemorySeen store;
    d.session.setSeenMessages(store);
    typeLoggedIn(d, u"UIDL"_s);
    const qint64 total = SeenMessageFiles::MaxIds + 5;
    QByteArray listing = "+OK\r\n";
    for (qint64 i = 1; i <= total; ++i)
        listing += QByteArray::number(i) + " id" + QByteArray::number(i) + "\r\n";
    listing += "99 " + QByteArray(1 << 20, 'x') + "\r\n.\r\n";
    d.server(listing);
    const QByteArrayList kept = store.kept.value(u"alice@pop.example:110"_s);
    QCOMPARE(kept.size(), SeenMessageFiles::MaxIds);
    QCOMPARE(kept.first(), QByteArray("id1"));
    QVERIFY2(d.transcript().contains(u"★UIDLの一覧の"_s + QString::number(total) +
                                     u"通は、どれもこのアカウントでは初めて見るメールです"_s),
             qPrintable(d.transcript().right(400)));
    QVERIFY(d.transcript().contains(u"覚えるのは最初の"_s +
                                    QString::number(SeenMessageFiles::MaxIds) +
                                    u"通の固有IDだけです"_s));
}

QTEST_MAIN(ExplainedRepliesTest)
#include "ExplainedRepliesTest.moc"
