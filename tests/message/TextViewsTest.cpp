// The text of the 原文 and ヘッダ views, from octets: lines, line ends and long lines;
// header fields as sent and decoded; the charsets of encoded words.
#include "message/HeaderField.h"
#include "message/RawView.h"
#include "message/TextDecoding.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TextViewsTest : public QObject {
    Q_OBJECT

private slots:
    void encodedWords_data();
    void encodedWords();
    void fieldAsSentShowsItsFolds_data();
    void fieldAsSentShowsItsFolds();
    void commonFieldsAreExplained();
    void headerViewShowsBothForms();
    void hugeFieldIsReadInPart();
    void headerViewIsBounded();
    void headerBlockIsBoundedForTheParser_data();
    void headerBlockIsBoundedForTheParser();

    void linesGiveBackTheOctets_data();
    void linesGiveBackTheOctets();
    void lineEndsShownOnDemand_data();
    void lineEndsShownOnDemand();
    void linesBeyond998OctetsAreMarked();
    void hugeMessagesAreCut();
    void cutLineKeepsWholeUtf8Characters();

    void eightBitOctetsAreUtf8OrCodePage932();
    void cutTextIsNoError();
};

// ---- header fields ------------------------------------------------------------------

void TextViewsTest::encodedWords_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QStringList>("charsets");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("damaged");

    // Sample 3's Subject. GMime 3.2.13 joins words of one charset before decoding them and
    // loses what follows a first word that ends in base64 padding.
    QTest::newRow("padded words side by side")
        << QByteArray(" =?ISO-2022-JP?B?REVMRSAbJEIkSBsoQiBSU0VUGyRCIUobKEJJU08tMjAyMi1KUCA=?=\r\n"
                      " =?ISO-2022-JP?B?GyRCJE4lYSE8JWshSxsoQg==?=\r\n")
        << u"DELE と RSET（ISO-2022-JP のメール）"_s
        << QStringList{u"ISO-2022-JP"_s, u"ISO-2022-JP"_s} << true << false;
    QTest::newRow("words over a fold")
        << QByteArray(" =?UTF-8?B?44GC?=\r\n =?UTF-8?B?44GE?=\r\n") << u"あい"_s
        << QStringList{u"UTF-8"_s, u"UTF-8"_s} << true << false;
    QTest::newRow("space beside text stays")
        << QByteArray(" a =?UTF-8?B?44GC?= b\r\n") << u"a あ b"_s << QStringList{u"UTF-8"_s} << true
        << false;
    QTest::newRow("Q with underscore")
        << QByteArray(" =?Shift_JIS?Q?=82=A0_=82=A2?=\r\n") << u"あ い"_s
        << QStringList{u"Shift_JIS"_s} << true << false;
    QTest::newRow("Shift_JIS as code page 932")
        << QByteArray(" =?Shift_JIS?B?gWCHQA==?=\r\n") << u"～①"_s << QStringList{u"Shift_JIS"_s}
        << true << false;
    QTest::newRow("lower case, a language after the charset")
        << QByteArray(" =?utf-8*ja?b?44GC?=\r\n") << u"あ"_s << QStringList{u"utf-8*ja"_s} << true
        << false;
    QTest::newRow("unknown charset") << QByteArray(" =?x-klingon?B?cUFwbGE=?=\r\n") << u"qApla"_s
                                     << QStringList{u"x-klingon"_s} << false << false;
    QTest::newRow("bad base64") << QByteArray(" =?UTF-8?B?!!44GC?=\r\n") << u"あ"_s
                                << QStringList{u"UTF-8"_s} << true << true;
    QTest::newRow("octets not of the charset")
        << QByteArray(" =?UTF-8?B?gqA=?=\r\n") << u"\uFFFD\uFFFD"_s << QStringList{u"UTF-8"_s}
        << true << true;
    QTest::newRow("white space inside is no word")
        << QByteArray(" =?UTF-8?B?44 GC?=\r\n") << u"=?UTF-8?B?44 GC?="_s << QStringList() << true
        << false;
    QTest::newRow("8-bit text") << QByteArray(" \xe4\xbb\xb6\xe5\x90\x8d\r\n") << u"件名"_s
                                << QStringList() << true << false;
}

void TextViewsTest::encodedWords()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, decoded);
    QFETCH(QStringList, charsets);
    QFETCH(bool, known);
    QFETCH(bool, damaged);

    QList<EncodedWord> words;
    QCOMPARE(decodeEncodedWords(value, &words), decoded);
    QStringList named;
    bool allKnown = true;
    bool anyDamaged = false;
    for (const EncodedWord& word : words) {
        named.append(word.charset);
        allKnown = allKnown && word.known;
        anyDamaged = anyDamaged || word.damaged;
    }
    QCOMPARE(named, charsets);
    QCOMPARE(allKnown, known);
    QCOMPARE(anyDamaged, damaged);
}

void TextViewsTest::fieldAsSentShowsItsFolds_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("asSent");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("one line") << QByteArray(" plain\r\n") << u"Subject: plain"_s << 1 << u"plain"_s;
    QTest::newRow("CR LF folds") << QByteArray(" one\r\n two\r\n\tthree\r\n")
                                 << u"Subject: one↵ two↵\tthree"_s << 3 << u"one two\tthree"_s;
    QTest::newRow("LF folds") << QByteArray(" one\n two\n") << u"Subject: one↓ two"_s << 2
                              << u"one two"_s;
    QTest::newRow("last line without its end")
        << QByteArray(" one\r\n two") << u"Subject: one↵ two"_s << 2 << u"one two"_s;
    QTest::newRow("controls shown") << QByteArray(" a\x1b"
                                                  "b\r\n")
                                    << u"Subject: a〈ESC〉b"_s << 1
                                    << u"a\x1b"
                                       "b"_s;
}

void TextViewsTest::fieldAsSentShowsItsFolds()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, asSent);
    QFETCH(int, lines);
    QFETCH(QString, decoded);

    const HeaderField field = readHeaderField("Subject", value);
    QCOMPARE(field.name, u"Subject"_s);
    QCOMPARE(field.asSent, asSent);
    QCOMPARE(field.lines, lines);
    QCOMPARE(field.decoded, decoded);
}

void TextViewsTest::commonFieldsAreExplained()
{
    for (const QString& name :
         {u"From"_s, u"To"_s, u"Subject"_s, u"Date"_s, u"Message-ID"_s, u"Received"_s,
          u"MIME-Version"_s, u"Content-Type"_s, u"Content-Transfer-Encoding"_s}) {
        const QString text = fieldExplanation(name);
        QVERIFY2(!text.isEmpty(), qPrintable(name));
        QVERIFY2(!text.contains(u'\n'), qPrintable(name));
        // Field names are case-insensitive (RFC 5322 section 1.2.2).
        QCOMPARE(fieldExplanation(name.toLower()), text);
    }
    QCOMPARE(fieldExplanation(u"X-Mailer"), QString());
    QCOMPARE(readHeaderField("message-id", " <a@b>\r\n").explanation,
             fieldExplanation(u"Message-ID"));
}

void TextViewsTest::headerViewShowsBothForms()
{
    const QString view = renderHeaders(
        {readHeaderField("Subject", " =?UTF-8?B?44GC?=\r\n =?x-klingon?B?cUFwbGE=?=\r\n"),
         readHeaderField("X-Plain", " text\r\n")});
    QVERIFY(view.contains(u"Subject: =?UTF-8?B?44GC?=↵ =?x-klingon?B?cUFwbGE=?="_s));
    QVERIFY(view.contains(u"あqApla"_s));
    QVERIFY(view.contains(fieldExplanation(u"Subject")));
    QVERIFY(view.contains(u"UTF-8・B（base64）→「あ」"_s));
    QVERIFY(view.contains(u"x-klingon・B（base64）→「qApla」（この文字コードは知らない"_s));
    // A plain field is shown once: there is nothing to decode.
    QCOMPARE(view.count(u"text"_s), 1);
}

// ---- raw lines ----------------------------------------------------------------------

// A Subject folded into a megabyte of lines, and one of a megabyte of encoded words: only
// the first octets are read, its lines and octets all counted, the cut marked.
void TextViewsTest::hugeFieldIsReadInPart()
{
    HeaderLimits limits;
    limits.fieldOctets = 1000;
    QByteArray folded = " start\r\n";
    while (folded.size() < 1024 * 1024)
        folded += " folded folded folded\r\n";
    const HeaderField field = readHeaderField("Subject", folded, limits);
    QVERIFY(field.cut);
    QCOMPARE(field.octets, folded.size() - 2);
    QCOMPARE(field.lines, int(folded.count('\n')));
    QVERIFY2(field.asSent.size() <= 1000 + 10, qPrintable(QString::number(field.asSent.size())));
    QVERIFY(field.asSent.startsWith(u"Subject: start↵ folded"_s));
    QVERIFY(field.asSent.endsWith(u'…'));
    QVERIFY(field.decoded.size() <= 1000);

    QByteArray words;
    while (words.size() < 1024 * 1024)
        words += " =?UTF-8?B?" + u"日本語"_s.toUtf8().toBase64() + "?=";
    const HeaderField bomb = readHeaderField("Subject", words + "\r\n", limits);
    QVERIFY(bomb.cut);
    QVERIFY(bomb.words.size() <= 1000 / 20);
    QVERIFY(bomb.decoded.startsWith(u"日本語日本語"_s));
    QVERIFY(bomb.decoded.size() <= 1000);
}

// The view of many fields stops near its bound and says how many fields it left out.
void TextViewsTest::headerViewIsBounded()
{
    HeaderLimits limits;
    limits.shown = 10000;
    QList<HeaderField> fields;
    for (int i = 0; i < 5000; ++i)
        fields.append(readHeaderField("X-Field", " v\r\n"));
    const QString view = renderHeaders(fields, limits);
    QVERIFY2(view.size() <= limits.shown + 200, qPrintable(QString::number(view.size())));
    const qsizetype shown = view.count(u"  送られたまま：  "_s);
    QVERIFY(shown > 100 && shown < 5000);
    QVERIFY(view.endsWith(u"※大きいため、ここまでの"_s + QString::number(shown) +
                          u"個だけ表示しています。ほかの"_s + QString::number(5000 - shown) +
                          u"個のフィールドは「原文」のタブで見られます。\n"_s));
    // Within the bound: no note.
    QVERIFY(!renderHeaders(fields.first(10), limits).contains(u"※"_s));
}

void TextViewsTest::headerBlockIsBoundedForTheParser_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("block"); // of the bounded header; empty: within bounds
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<int>("cut");
    const QByteArray body = "\r\nbody\r\n";
    const QByteArray few = "Subject: a\r\nFrom: b\r\n";
    QTest::newRow("within the bounds") << few + body << QByteArray() << 0 << 0;
    QByteArray many;
    for (int i = 0; i < 8; ++i)
        many += "X-" + QByteArray::number(i) + ": v\r\n";
    // Past the count, a field that shapes the MIME structure is still kept.
    QTest::newRow("too many fields")
        << many + "Content-Type: multipart/mixed;\r\n boundary=b\r\nX-9: v\r\n" + body
        << QByteArray("X-0: v\r\nX-1: v\r\nX-2: v\r\nX-3: v\r\n"
                      "Content-Type: multipart/mixed;\r\n boundary=b\r\n")
        << 5 << 0;
    // Cut to twice the octets a field's view reads: the view still finds it too long.
    QByteArray folded = "Subject: 12345\r\n";
    for (int i = 0; i < 20; ++i)
        folded += " 67890\r\n";
    QTest::newRow("a field folded too long")
        << folded + "From: b\r\n" + body << folded.first(16 + 10 * 8) + "From: b\r\n"
        << 0 << 1;
    QTest::newRow("one line too long") << "Subject: " + QByteArray(200, 'x') + "\r\n" + body
                                       << "Subject: " + QByteArray(91, 'x') + "\r\n"
                                       << 0 << 1;
}

void TextViewsTest::headerBlockIsBoundedForTheParser()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, block);
    QFETCH(int, leftOut);
    QFETCH(int, cut);
    HeaderLimits limits;
    limits.fields = 4;
    limits.fieldOctets = 50;
    const std::optional<BoundedHeader> bounded = boundHeaderBlock(message, limits);
    QCOMPARE(bounded.has_value(), !block.isEmpty());
    if (!bounded)
        return;
    QCOMPARE(bounded->block, block);
    QCOMPARE(message.mid(bounded->bodyStart), QByteArray("\r\nbody\r\n"));
    QCOMPARE(bounded->fieldsLeftOut, leftOut);
    QCOMPARE(bounded->fieldsCut, cut);
}

void TextViewsTest::linesGiveBackTheOctets_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<int>("lines");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << 2;
    QTest::newRow("no end on the last") << QByteArray("a\r\nb") << 2;
    QTest::newRow("bare LF and CR") << QByteArray("a\nb\rc\r\r\n\n") << 3;
    QTest::newRow("only line ends") << QByteArray("\r\n\n\r\n") << 3;
}

void TextViewsTest::linesGiveBackTheOctets()
{
    QFETCH(QByteArray, octets);
    QFETCH(int, lines);
    RawLines split(octets);
    QByteArray joined;
    int count = 0;
    while (const std::optional<RawLine> line = split.next()) {
        QVERIFY(!line->octets.contains('\n'));
        joined += line->octets.toByteArray() + line->end.toByteArray();
        ++count;
    }
    QCOMPARE(joined, octets);
    QCOMPARE(count, lines);
    QCOMPARE(renderRaw(octets, false).lines, lines);
}

void TextViewsTest::lineEndsShownOnDemand_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("withEnds");
    QTest::newRow("CR LF") << QByteArray("ab\r\ncd\r\n") << u"1  ab\n2  cd\n"_s
                           << u"1  ab↵\n2  cd↵\n"_s;
    QTest::newRow("bare LF, no end")
        << QByteArray("ab\ncd") << u"1  ab\n2  cd\n"_s << u"1  ab↓\n2  cd\n"_s;
    // A CR without its LF is part of the line: shown always, so it cannot act on the view.
    QTest::newRow("lone CR") << QByteArray("a\rb\r\r\n") << u"1  a〈CR〉b〈CR〉\n"_s
                             << u"1  a〈CR〉b〈CR〉↵\n"_s;
    QTest::newRow("ISO-2022-JP escapes")
        << QByteArray("\x1b$B$3\x1b(B\r\n") << u"1  〈ESC〉$B$3〈ESC〉(B\n"_s
        << u"1  〈ESC〉$B$3〈ESC〉(B↵\n"_s;
    QTest::newRow("numbers aligned")
        << QByteArray("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n")
        << u" 1  a\n 2  b\n 3  c\n 4  d\n 5  e\n 6  f\n 7  g\n 8  h\n 9  i\n10  j\n"_s
        << u" 1  a↓\n 2  b↓\n 3  c↓\n 4  d↓\n 5  e↓\n 6  f↓\n 7  g↓\n 8  h↓\n 9  i↓\n10  j↓\n"_s;
}

void TextViewsTest::lineEndsShownOnDemand()
{
    QFETCH(QByteArray, octets);
    QFETCH(QString, plain);
    QFETCH(QString, withEnds);
    QCOMPARE(renderRaw(octets, false).text, plain);
    QCOMPARE(renderRaw(octets, true).text, withEnds);
}

void TextViewsTest::linesBeyond998OctetsAreMarked()
{
    const QByteArray octets = QByteArray(998, 'a') + "\r\n" + QByteArray(999, 'b') + "\r\n" +
                              "c\r\n" + QByteArray(5000, 'd');
    const RawText raw = renderRaw(octets, false);
    QCOMPARE(raw.lines, 4);
    QCOMPARE(raw.longLineCount, 2);
    QCOMPARE(raw.longLines, (QList<qsizetype>{2, 4}));
    const QStringList shown = raw.text.split(u'\n');
    QVERIFY(shown[0].startsWith(u"1  aaa"_s));
    QVERIFY(shown[1].startsWith(u"2! bbb"_s));
    QVERIFY(shown[2].startsWith(u"3  c"_s));
    // The 5000-octet line is shown up to the cap of one line, and the rest is counted.
    QVERIFY(shown[3].startsWith(u"4! ddd"_s));
    QVERIFY(shown[3].endsWith(u"…〔この行の残り904オクテットは省略〕"_s));
}

void TextViewsTest::hugeMessagesAreCut()
{
    QByteArray octets;
    for (int i = 0; i < 100; ++i)
        octets += "line\r\n";
    RawText::Limits limits;
    limits.lines = 10;
    const RawText byLines = renderRaw(octets, false, limits);
    QCOMPARE(byLines.lines, 100);
    QCOMPARE(byLines.shownLines, 10);
    QVERIFY(byLines.cut);
    QCOMPARE(byLines.text.count(u'\n'), 10);

    limits = {};
    limits.octets = 60; // ten lines of six octets
    const RawText byOctets = renderRaw(octets, false, limits);
    QCOMPARE(byOctets.shownLines, 10);
    QVERIFY(byOctets.cut);
    QVERIFY(!renderRaw(octets, false).cut);
}

void TextViewsTest::cutLineKeepsWholeUtf8Characters()
{
    RawText::Limits limits;
    limits.lineOctets = 4; // inside the second "あ"
    const RawText raw = renderRaw("\xe3\x81\x82\xe3\x81\x82\r\n", false, limits);
    QCOMPARE(raw.text, u"1  あ…〔この行の残り3オクテットは省略〕\n"_s);
}

// ---- text decoding ------------------------------------------------------------------

void TextViewsTest::eightBitOctetsAreUtf8OrCodePage932()
{
    QCOMPARE(textdecoding::readEightBit("\xe3\x81\x82"), u"あ"_s);
    QCOMPARE(textdecoding::readEightBit("\x82\xa0\x81\x60"), u"あ～"_s);
    QCOMPARE(textdecoding::readEightBit("plain"), u"plain"_s);
}

void TextViewsTest::cutTextIsNoError()
{
    // A view's cap may fall inside a character: only a character cut by the sender counts.
    for (const char* charset : {"UTF-8", "Shift_JIS"}) {
        const QByteArray octets =
            QByteArray(charset) == "UTF-8" ? "\xe3\x81\x82\xe3\x81" : "\x82\xa0\x82";
        const textdecoding::Decoded cut = textdecoding::decode(octets, charset, false);
        QCOMPARE(cut.text, u"あ"_s);
        QVERIFY2(!cut.errors, charset);
        QVERIFY2(textdecoding::decode(octets, charset, true).errors, charset);
    }
    QVERIFY(textdecoding::decode("a\x82", "").errors); // no charset is US-ASCII
    QVERIFY(!textdecoding::decode("a", "x-klingon").known);
    QCOMPARE(textdecoding::decode("\x1b$B$3\x1b(B", "iso-2022-jp").text, u"こ"_s);
}

QTEST_GUILESS_MAIN(TextViewsTest)
#include "TextViewsTest.moc"
