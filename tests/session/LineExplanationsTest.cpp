// What a line of the transcript is, as its tool tip and the 行の解説 pane tell it: the command
// or the reply to which command, its parts, and the RFC with its section.
#include "session/LineExplanations.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TranscriptLine)

namespace {

TranscriptLine sent(CommandId command, const QString& text)
{
    TranscriptLine line;
    line.text = text;
    line.origin = LineOrigin{LineOrigin::Kind::Sent, command, Pop3State::Authorization};
    return line;
}

// A line of the server's reply to the command, in the state the session was in then.
TranscriptLine reply(CommandId command, const QString& text, bool first,
                     Pop3State state = Pop3State::Transaction, bool afterBlank = false)
{
    TranscriptLine line;
    line.text = text;
    line.received = true;
    line.origin = LineOrigin{LineOrigin::Kind::Reply, command, state};
    line.first = first;
    line.afterBlank = afterBlank;
    return line;
}

} // namespace

class LineExplanationsTest : public QObject {
    Q_OBJECT

private slots:
    void eachLineIsExplained_data();
    void eachLineIsExplained();
    void responseCodeIsReadFromTheStatusLine_data();
    void responseCodeIsReadFromTheStatusLine();
    void pieceTellsWhenItCame_data();
    void pieceTellsWhenItCame();
};

void LineExplanationsTest::eachLineIsExplained_data()
{
    QTest::addColumn<TranscriptLine>("line");
    QTest::addColumn<QStringList>("parts"); // lines the explanation holds, in this order

    const QString uidlForm = u"（RFC 1939 のとおり、0x21〜0x7E の印字できる文字で1〜70文字）"_s;
    QTest::newRow("USER sent") << sent(CommandId::User, u"USER alice"_s)
                               << QStringList{u"送ったコマンド: USER"_s,
                                              u"引数: alice（ユーザ名）"_s,
                                              u"使える状態: 認証 (AUTHORIZATION)"_s,
                                              u"参照: RFC 1939 7章"_s};
    QTest::newRow("PASS sent, masked")
        << sent(CommandId::Pass, u"PASS *******"_s)
        << QStringList{u"送ったコマンド: PASS"_s, u"引数: パスワード（画面では伏せています）"_s};
    QTest::newRow("typed in lower case")
        << sent(CommandId::UidlAll, u"uidl"_s)
        << QStringList{u"送ったコマンド: uidl"_s,
                       u"コマンドの名前は、大文字と小文字を区別しません（RFC 1939 3章）"_s,
                       u"参照: RFC 1939 7章"_s};
    QTest::newRow("AUTH's response line")
        << sent(CommandId::AuthPlain, u"AGFsaWNlAHNlY3JldA=="_s)
        << QStringList{u"送った行: AUTH の続き（サーバの求めへの答え、Base64）"_s,
                       u"参照: RFC 5034 4章"_s};
    QTest::newRow("greeting with a time stamp")
        << reply(CommandId::Greeting, u"+OK ready <1.2@pop.example>"_s, true,
                 Pop3State::Authorization)
        << QStringList{
               u"サーバの挨拶（接続したときに届く最初の行）（最初の行）"_s,
               u"状態を示す部分: +OK（成功）"_s, u"テキスト: ready <1.2@pop.example>"_s,
               u"APOP のタイムスタンプ: <1.2@pop.example>（接続ごとに変わります。RFC 1939 7章）"_s,
               u"参照: RFC 1939 4章"_s};
    QTest::newRow("PASS refused with a code")
        << reply(CommandId::Pass, u"-ERR [IN-USE] locked"_s, true, Pop3State::Authorization)
        << QStringList{
               u"PASS への応答（最初の行）"_s,
               u"状態を示す部分: -ERR（失敗）。失敗の応答はこの1行だけです"_s,
               u"テキスト: [IN-USE] locked"_s,
               u"意味: ログインできませんでした（理由は次の行の応答コードのとおりです）。"
               "RFC 1939 7章では、断られても認証の状態のままで、USER から送り直せます。"
               "このプログラムでは「USER」ボタンは押せないままなので、コマンド › 任意の"
               "コマンド... で USER から送るか、「QUIT」のあと「開始」からやり直してください"_s,
               u"応答コード [IN-USE]（RFC 2449 8.1.2）: 認証はできたものの、"_s};
    QTest::newRow("STAT's parts") << reply(CommandId::Stat, u"+OK 2 320"_s, true)
                                  << QStringList{u"メールの数: 2"_s,
                                                 u"大きさの合計: 320オクテット"_s,
                                                 u"参照: RFC 1939 5章"_s};
    QTest::newRow("LIST's line") << reply(CommandId::List, u"2 200"_s, false)
                                 << QStringList{
                                        u"LIST への応答（続きの行）"_s,
                                        u"一覧の行: メッセージ番号: 2\n大きさ: 200オクテット"_s};
    QTest::newRow("LIST's line of another shape")
        << reply(CommandId::List, u"2 two hundred"_s, false)
        << QStringList{u"一覧の行: 「番号 大きさ」の形になっていません"_s};
    QTest::newRow("UIDL's line")
        << reply(CommandId::UidlAll, u"1 whqtswO00WBw418f9t5JxYwZ"_s, false)
        << QStringList{u"一覧の行: メッセージ番号: 1\n固有ID: whqtswO00WBw418f9t5JxYwZ"_s +
                           uidlForm,
                       u"参照: RFC 1939 7章"_s};
    const QString longId(71, u'x');
    QTest::newRow("UIDL's line, id too long")
        << reply(CommandId::UidlAll, u"1 "_s + longId, false)
        << QStringList{u"固有ID: "_s + longId +
                       u"（RFC 1939 の形ではありません: 固有IDは 0x21〜0x7E の印字できる文字で"
                       "1〜70文字です。この ID は71文字）"_s};
    QTest::newRow("UIDL's line, id not ASCII") << reply(CommandId::UidlAll, u"1 ｉｄ"_s, false)
                                               << QStringList{u"（RFC 1939 の形ではありません"_s};
    QTest::newRow("UIDL n") << reply(CommandId::UidlOne, u"+OK 3 abc"_s, true)
                            << QStringList{u"メッセージ番号: 3\n固有ID: abc"_s + uidlForm};
    QTest::newRow("a stuffed line of a mail")
        << reply(CommandId::Top, u"..dot"_s, false, Pop3State::Transaction, true)
        << QStringList{u"行頭の「.」は、送るときに足されたものです（バイト・スタッフィング。"
                       "RFC 1939 3章）。元の行: .dot"_s,
                       u"メールの本文の行です"_s};
    QTest::newRow("a header line")
        << reply(CommandId::Top, u"Subject: hi"_s, false)
        << QStringList{u"メールのヘッダの行です\nヘッダの名前: Subject"_s};
    QTest::newRow("the end of a listing")
        << reply(CommandId::List, u"."_s, false)
        << QStringList{u"「.」だけの行: 複数行の応答の終わりです"_s, u"参照: RFC 1939 3章"_s};
    QTest::newRow("CAPA's STLS")
        << reply(CommandId::Capa, u"STLS"_s, false, Pop3State::Authorization)
        << QStringList{u"機能: STLS"_s, u"STLS で、この接続のまま TLS の暗号化を始められます"_s,
                       u"参照: RFC 2595 4章"_s};
    QTest::newRow("CAPA's SASL") << reply(CommandId::Capa, u"SASL PLAIN CRAM-MD5"_s, false,
                                          Pop3State::Authorization)
                                 << QStringList{u"機能: SASL\n引数: PLAIN CRAM-MD5"_s,
                                                u"参照: RFC 2449 6.3、RFC 5034"_s};
    QTest::newRow("CAPA's unknown")
        << reply(CommandId::Capa, u"XFOO 1"_s, false, Pop3State::Authorization)
        << QStringList{u"機能: XFOO\n引数: 1"_s, u"このプログラムの知らない機能です"_s,
                       u"参照: RFC 2449 5章"_s};
    QTest::newRow("a command out of its state")
        << reply(CommandId::Stat, u"-ERR unknown"_s, true, Pop3State::Authorization)
        << QStringList{u"意味: STATは処理 (TRANSACTION)の状態でだけ使えるコマンドです。いまは"
                       "認証 (AUTHORIZATION)の状態なので、サーバが断りました（RFC 1939 3章）"_s};
    TranscriptLine unasked;
    unasked.text = u"-ERR [SYS/PERM] going down"_s;
    unasked.received = true;
    unasked.origin =
        LineOrigin{LineOrigin::Kind::Unasked, CommandId::Unknown, Pop3State::Transaction};
    QTest::newRow("unasked -ERR with a code")
        << unasked
        << QStringList{u"どのコマンドへの応答でもない行です"_s,
                       u"どのコマンドへの応答でもない -ERR が届きました"_s,
                       u"応答コード [SYS/PERM]（RFC 3206 4章）"_s};
    TranscriptLine star;
    star.text = u"★ユーザ認証に成功しました"_s;
    QTest::newRow("the program's own comment")
        << star << QStringList{u"★ で始まる行は、このプログラムの解説です"_s};
}

void LineExplanationsTest::eachLineIsExplained()
{
    QFETCH(TranscriptLine, line);
    QFETCH(QStringList, parts);
    const QString explanation = explainLine(line);
    qsizetype from = 0;
    for (const QString& part : parts) {
        const qsizetype at = explanation.indexOf(part, from);
        QVERIFY2(at >= 0,
                 qPrintable(u"\""_s + part + u"\" not in (after its place):\n"_s + explanation));
        from = at + part.size();
    }
}

void LineExplanationsTest::responseCodeIsReadFromTheStatusLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("code");
    QTest::newRow("IN-USE") << u"-ERR [IN-USE] locked"_s << u"IN-USE"_s;
    QTest::newRow("levels") << u"-ERR [SYS/TEMP] later"_s << u"SYS/TEMP"_s;
    QTest::newRow("on +OK") << u"+OK [XSOMETHING] fine"_s << u"XSOMETHING"_s;
    QTest::newRow("no text after it") << u"-ERR [AUTH]"_s << u"AUTH"_s;
    QTest::newRow("not at the head") << u"-ERR locked [IN-USE]"_s << QString();
    QTest::newRow("blank inside") << u"-ERR [in use] locked"_s << QString();
    QTest::newRow("empty brackets") << u"-ERR [] locked"_s << QString();
    QTest::newRow("unclosed") << u"-ERR [IN-USE locked"_s << QString();
    QTest::newRow("not a status line") << u"[IN-USE] locked"_s << QString();
}

void LineExplanationsTest::responseCodeIsReadFromTheStatusLine()
{
    QFETCH(QString, line);
    QFETCH(QString, code);
    QCOMPARE(responseCode(line), code);
}

void LineExplanationsTest::pieceTellsWhenItCame_data()
{
    QTest::addColumn<qint64>("arrivedUs");
    QTest::addColumn<qint64>("gapUs");
    QTest::addColumn<QString>("tip");
    QTest::newRow("the first") << qint64(12345) << qint64(-1)
                               << u"ソケットが一度に受け取った分: 7バイト\n"
                                  "受信: 接続から12.3ミリ秒後（この接続で最初の受信）"_s;
    QTest::newRow("a later one") << qint64(1500000) << qint64(260)
                                 << u"ソケットが一度に受け取った分: 7バイト\n"
                                    "受信: 接続から1500.0ミリ秒後、前の受信から0.3ミリ秒後"_s;
}

void LineExplanationsTest::pieceTellsWhenItCame()
{
    QFETCH(qint64, arrivedUs);
    QFETCH(qint64, gapUs);
    QFETCH(QString, tip);
    ReceivedPiece piece;
    piece.octets = 7;
    piece.arrivedUs = arrivedUs;
    piece.gapUs = gapUs;
    QCOMPARE(pieceExplanation(piece), tip);
}

QTEST_MAIN(LineExplanationsTest)
#include "LineExplanationsTest.moc"
