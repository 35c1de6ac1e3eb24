// The message model over real mail: the demo server's sample mailbox in all three views, a
// table of malformed messages shown as far as they go, a nested MIME tree, a part too large
// to show, and decoded parts saved byte for byte.
#include "message/MessageModel.h"
#include "message/RawView.h"

#include "mailbox/FileSink.h"
#include "support/MessageSinks.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using Kind = MessageModel::Kind;

QString sample(const QString& name)
{
    return QStringLiteral(QUILLON_SAMPLE_MAILBOX) + u'/' + name;
}

QString fixture(const QString& name)
{
    return QStringLiteral(QUILLON_MESSAGE_FIXTURES) + u'/' + name;
}

QStringList typesOf(const MessageModel& model)
{
    QStringList types;
    for (const MessageModel::Part& part : model.parts())
        types.append(part.type);
    return types;
}

QString decodedOf(const MessageModel& model, const QString& name)
{
    for (const HeaderField& field : model.headers()) {
        if (field.name == name)
            return field.decoded;
    }
    return u"<missing>"_s;
}

// Every note of the parts and of their decoded content, and all decoded text.
struct Decoded {
    QString notes;
    QString text;
};

Decoded decodeAll(const MessageModel& model)
{
    Decoded all;
    for (int i = 0; i < model.parts().size(); ++i) {
        all.notes += model.parts()[i].notes.join(u'\n');
        const MessageModel::Content content = model.content(i);
        all.notes += content.notes.join(u'\n');
        all.text += content.text;
    }
    return all;
}

// The base64 body of sample 6's picture, decoded here without the model.
QByteArray samplePicture()
{
    const QByteArray file = testfiles::readFile(sample(u"06-large-attachment.eml"_s));
    const qsizetype begin = file.indexOf("base64\r\n\r\n") + 10;
    const qsizetype end = file.indexOf("\r\n--=_quillon-demo-boundary_6--");
    return QByteArray::fromBase64(file.mid(begin, end - begin));
}

// Counts what it is given, as a file would take it, without holding it.
class CountingSink : public MessageSink {
public:
    bool append(QByteArrayView octets) override
    {
        size += octets.size();
        if (!octets.isEmpty())
            last = octets.back();
        return true;
    }
    QString error() const override { return {}; }
    qint64 size = 0;
    char last = 0;
};

} // namespace

class MessageModelTest : public QObject {
    Q_OBJECT

private slots:
    void sampleInAllThreeViews_data();
    void sampleInAllThreeViews();
    void dotLinesAreStoredUnstuffed();
    void samplePictureSavedByteForByte();
    void savedFileIsOwnerOnly();

    void malformedShownAsFarAsItGoes_data();
    void malformedShownAsFarAsItGoes();
    void eightBitHeaderFieldsAreRead();
    void nestedTree();
    void treeBounds_data();
    void treeBounds();
    void hugeHeaderIsReadBounded();
    void hugePartIsDecodedInBoundedPieces();
    void pictureBeyondItsLimitIsNotKept();
    void failingSinkStopsTheSave();
    void unreadableFiles_data();
    void unreadableFiles();
};

// ---- the sample mailbox -------------------------------------------------------------

void MessageModelTest::sampleInAllThreeViews_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("firstLine"); // of the first text part, decoded

    const QString from = u"Quillon デモサーバ <teacher@demo.quillon.invalid>"_s;
    QTest::newRow("1 US-ASCII") << u"01-hello.eml"_s << u"Hello from the demo server"_s
                                << QStringList{u"text/plain"_s} << u"Hello!"_s;
    QTest::newRow("2 Shift_JIS") << u"02-shift-jis.eml"_s
                                 << u"RETR と TOP のしくみ（Shift_JIS のメール）"_s
                                 << QStringList{u"text/plain"_s}
                                 << u"こんにちは。Quillon のデモサーバです。"_s;
    QTest::newRow("3 ISO-2022-JP")
        << u"03-iso-2022-jp.eml"_s << u"DELE と RSET（ISO-2022-JP のメール）"_s
        << QStringList{u"text/plain"_s}
        << u"こんにちは。3番目のメールは ISO-2022-JP で書かれています。"_s;
    QTest::newRow("4 UTF-8") << u"04-utf-8.eml"_s
                             << u"STAT と UIDL、そしてオクテット（UTF-8 のメール）"_s
                             << QStringList{u"text/plain"_s}
                             << u"こんにちは。4番目のメールは UTF-8 で書かれています。"_s;
    QTest::newRow("5 dot lines")
        << u"05-dot-lines.eml"_s << u"ピリオドで始まる行（バイトスタッフィング）"_s
        << QStringList{u"text/plain"_s}
        << u"このメールの本文には、ピリオド「.」で始まる行がいくつかあります。"_s;
    QTest::newRow("6 attachment")
        << u"06-large-attachment.eml"_s << u"大きなメール（添付ファイル付き）"_s
        << QStringList{u"multipart/mixed"_s, u"text/plain"_s, u"image/bmp"_s}
        << u"このメールは 100000 オクテットより大きく、画像ファイルが一つ"_s;
}

void MessageModelTest::sampleInAllThreeViews()
{
    QFETCH(QString, file);
    QFETCH(QString, subject);
    QFETCH(QStringList, types);
    QFETCH(QString, firstLine);

    const MessageModel model = MessageModel::fromFile(sample(file));
    QCOMPARE(model.fileError(), QString());
    QCOMPARE(model.notes(), QStringList());
    const QByteArray octets = testfiles::readFile(sample(file));
    QCOMPARE(model.octets(), octets);

    // 原文: every line, each ended by CR LF, none too long.
    const RawText raw = renderRaw(model.octets(), true);
    QCOMPARE(raw.lines, octets.count("\r\n"));
    QCOMPARE(raw.shownLines, raw.lines);
    QCOMPARE(raw.text.count(u"↵\n"_s), raw.lines);
    QCOMPARE(raw.longLineCount, 0);
    QVERIFY(!raw.cut);

    // ヘッダ: the fields in the order sent, Content-* ones included; encoded words decoded.
    QStringList names;
    for (const HeaderField& field : model.headers())
        names.append(field.name);
    QCOMPARE(names.mid(0, 6), (QStringList{u"From"_s, u"To"_s, u"Subject"_s, u"Date"_s,
                                           u"Message-ID"_s, u"MIME-Version"_s}));
    QVERIFY(names.contains(u"Content-Type"_s));
    QCOMPARE(decodedOf(model, u"Subject"_s), subject);
    QVERIFY(decodedOf(model, u"From"_s).endsWith(u"<teacher@demo.quillon.invalid>"_s));
    const QString headerView = renderHeaders(model.headers());
    QVERIFY(headerView.contains(u"送られたまま：  Subject: "_s));
    QVERIFY(headerView.contains(subject));

    // 構造: the tree, and the first text part decoded in its charset without complaint.
    QCOMPARE(typesOf(model), types);
    int text = -1;
    for (int i = 0; i < model.parts().size() && text < 0; ++i) {
        if (model.parts()[i].kind == Kind::Text)
            text = i;
    }
    QVERIFY(text >= 0);
    const MessageModel::Content content = model.content(text);
    QCOMPARE(content.notes, QStringList());
    QCOMPARE(content.text.section(u'\n', 0, 0), firstLine);
    QVERIFY(!content.text.contains(u'\r'));
    QCOMPARE(content.decodedSize, model.parts()[text].size); // 7bit and 8bit: as stored
}

void MessageModelTest::dotLinesAreStoredUnstuffed()
{
    const MessageModel model = MessageModel::fromFile(sample(u"05-dot-lines.eml"_s));
    const QStringList lines = model.content(0).text.split(u'\n');
    QVERIFY(lines.contains(u".profile"_s));
    QVERIFY(lines.contains(u"..二つのピリオドで始まる行"_s));
    QVERIFY(lines.contains(u"."_s));
}

void MessageModelTest::samplePictureSavedByteForByte()
{
    const MessageModel model = MessageModel::fromFile(sample(u"06-large-attachment.eml"_s));
    const MessageModel::Part& picture = model.parts()[2];
    QCOMPARE(picture.kind, Kind::Image);
    QCOMPARE(picture.fileName, u"quillon-demo.bmp"_s);
    QCOMPARE(picture.transferEncoding, u"base64"_s);
    QCOMPARE(picture.charset, QString());
    QCOMPARE(picture.parent, 0);
    QCOMPARE(picture.number, u"2"_s);
    QCOMPARE(model.parts()[0].size, model.parts()[1].size + picture.size);

    const QByteArray expected = samplePicture();
    QVERIFY(expected.startsWith("BM"));
    const MessageModel::Content content = model.content(2);
    QCOMPARE(content.image, expected);
    QCOMPARE(content.decodedSize, expected.size());
    QVERIFY(!content.cut);
    QCOMPARE(content.notes, QStringList());

    MemorySink sink;
    QVERIFY(model.save(2, sink));
    QCOMPARE(sink.data, expected);
    // A container has no octets of its own to save.
    MemorySink none;
    QVERIFY(!model.save(0, none));
    QCOMPARE(none.appends, 0);
}

void MessageModelTest::savedFileIsOwnerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"quillon-demo.bmp"_s);
    testfiles::writeFile(path, "an older file of that name");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const MessageModel model = MessageModel::fromFile(sample(u"06-large-attachment.eml"_s));
    {
        FileSink sink(path);
        QVERIFY(model.save(2, sink));
    }
    QCOMPARE(testfiles::readFile(path), samplePicture());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

// ---- malformed mail -----------------------------------------------------------------

void MessageModelTest::malformedShownAsFarAsItGoes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("messageNote"); // part of the message's notes; "" for none
    QTest::addColumn<QString>("partNote");    // part of a part's or its content's notes
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("text"); // part of the decoded text

    QTest::newRow("missing boundary")
        << u"missing-boundary.eml"_s
        << u"multipart/mixed なのに境界線（boundary パラメータ）がない"_s << QString()
        << QStringList{u"multipart/mixed"_s} << u"lost part"_s;
    QTest::newRow("boundary never found")
        << u"boundary-never-found.eml"_s << u"メールが途中で終わっています"_s
        << u"境界線「--declared」の行が本文に一度も出てこない"_s
        << QStringList{u"multipart/mixed"_s} << u"lost part"_s;
    QTest::newRow("bad base64") << u"bad-base64.eml"_s << QString()
                                << u"base64 に使えない文字が3個あり"_s
                                << QStringList{u"text/plain"_s} << u"あいうえお"_s;
    QTest::newRow("unknown charset")
        << u"unknown-charset.eml"_s << QString() << u"文字コード「x-klingon」は知らない"_s
        << QStringList{u"text/plain"_s} << u"nuqneH あ"_s;
    QTest::newRow("8-bit in headers")
        << u"eight-bit-header.eml"_s << u"符号化されていない8ビットの文字があります"_s << QString()
        << QStringList{u"text/plain"_s} << u"body"_s;
    QTest::newRow("no closing boundary")
        << u"truncated-multipart.eml"_s << u"メールが途中で終わっています"_s << QString()
        << QStringList{u"multipart/mixed"_s, u"text/plain"_s, u"application/octet-stream"_s}
        << u"first"_s;
    QTest::newRow("line without colon")
        << u"bad-header-line.eml"_s
        << u"ヘッダのフィールドとして読めない行があります：「this line has no colon」（2行目）"_s
        << QString() << QStringList{u"text/plain"_s} << u"body"_s;
    QTest::newRow("bad quoted-printable")
        << u"bad-quoted-printable.eml"_s << QString()
        << u"quoted-printable の「=」の後に16進数2桁がないところが1か所"_s
        << QStringList{u"text/plain"_s} << u"café =ZZ ok soft="_s;
    QTest::newRow("bare LF") << u"bare-lf.eml"_s << QString() << QString()
                             << QStringList{u"text/plain"_s} << u"one\ntwo"_s;
    QTest::newRow("no header at all") << u"not-a-message.eml"_s << u"メールとして読めませんでした"_s
                                      << QString() << QStringList() << QString();
}

void MessageModelTest::malformedShownAsFarAsItGoes()
{
    QFETCH(QString, file);
    QFETCH(QString, messageNote);
    QFETCH(QString, partNote);
    QFETCH(QStringList, types);
    QFETCH(QString, text);

    const MessageModel model = MessageModel::fromFile(fixture(file));
    QCOMPARE(model.fileError(), QString());
    const QString notes = model.notes().join(u'\n');
    if (messageNote.isEmpty())
        QCOMPARE(notes, QString());
    else
        QVERIFY2(notes.contains(messageNote), qPrintable(notes));
    QCOMPARE(typesOf(model), types);
    const Decoded decoded = decodeAll(model);
    if (partNote.isEmpty())
        QCOMPARE(decoded.notes, QString());
    else
        QVERIFY2(decoded.notes.contains(partNote), qPrintable(decoded.notes));
    QVERIFY2(decoded.text.contains(text), qPrintable(decoded.text));
    // The 原文 view shows every line whatever GMime made of them.
    QCOMPARE(renderRaw(model.octets(), false).lines,
             QByteArrayView(testfiles::readFile(fixture(file))).count('\n') +
                 (model.octets().endsWith('\n') ? 0 : 1));
}

void MessageModelTest::eightBitHeaderFieldsAreRead()
{
    const MessageModel model = MessageModel::fromFile(fixture(u"eight-bit-header.eml"_s));
    QCOMPARE(decodedOf(model, u"From"_s), u"テスト <a@example.invalid>"_s); // code page 932
    QCOMPARE(decodedOf(model, u"Subject"_s), u"8ビットの件名"_s);           // UTF-8
    const MessageModel folded = MessageModel::fromFile(fixture(u"bare-lf.eml"_s));
    QCOMPARE(folded.headers()[1].asSent, u"Subject: folded↓ over two lines"_s);
    const MessageModel longLine = MessageModel::fromFile(fixture(u"long-line.eml"_s));
    QCOMPARE(renderRaw(longLine.octets(), false).longLines, QList<qsizetype>{4});
    const MessageModel empty(QByteArrayView{});
    QCOMPARE(empty.notes(), QStringList{u"ファイルが空です。"_s});
    QCOMPARE(empty.parts().size(), 0);
}

namespace {

// Multiparts nested `levels` deep, a text part innermost, or one multipart of `leaves` text
// parts.
QByteArray treeMessage(int levels, int leaves)
{
    QByteArray out = "Subject: tree\r\nMIME-Version: 1.0\r\n";
    for (int level = 0; level < levels; ++level)
        out += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(level) +
               "\"\r\n\r\n--b" + QByteArray::number(level) + "\r\n";
    out += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
    for (int leaf = 1; leaf < leaves; ++leaf)
        out +=
            "--b" + QByteArray::number(levels - 1) + "\r\nContent-Type: text/plain\r\n\r\nleaf\r\n";
    for (int level = levels - 1; level >= 0; --level)
        out += "--b" + QByteArray::number(level) + "--\r\n";
    return out;
}

} // namespace

// The tree is bounded in depth (64 below the top) and in parts (10,000); the note comes
// only for a tree past the bound, and what is shown stops exactly there.
void MessageModelTest::treeBounds_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("leaves");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("note");
    const QString deep = u"パートの入れ子が深すぎるため、64段より深いところは表示していません。"_s;
    const QString many = u"パートが多すぎるため、10000個より後は表示していません。"_s;
    QTest::newRow("64 levels below the top") << 64 << 1 << 65 << QString();
    QTest::newRow("65 levels below the top") << 65 << 1 << 65 << deep;
    QTest::newRow("10,000 parts") << 1 << 9999 << 10000 << QString();
    QTest::newRow("10,001 parts") << 1 << 10000 << 10000 << many;
}

void MessageModelTest::treeBounds()
{
    QFETCH(int, levels);
    QFETCH(int, leaves);
    QFETCH(int, shown);
    QFETCH(QString, note);
    const MessageModel model(treeMessage(levels, leaves));
    QCOMPARE(model.parts().size(), qsizetype(shown));
    int deepest = 0;
    for (const MessageModel::Part& part : model.parts())
        deepest = qMax(deepest, part.depth);
    QCOMPARE(deepest, qMin(levels, 64));
    QCOMPARE(model.notes().contains(note), !note.isEmpty());
    if (note.isEmpty())
        QCOMPARE(model.notes(), QStringList());
}

// 20,000 fields before the Content-Type of a multipart, and a Subject of 200,000 octets:
// the structure is found all the same, the fields are read up to their bounds, the notes
// say what was left out, and the 原文 keeps every octet.
void MessageModelTest::hugeHeaderIsReadBounded()
{
    QByteArray message = "Subject: " + QByteArray(200000, 's') + "\r\n";
    for (int i = 0; i < 20000; ++i)
        message += "X-Field: v\r\n";
    message += "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--b--\r\n";
    const MessageModel model(message);
    QCOMPARE(model.octets(), QByteArrayView(message));
    QCOMPARE(model.parts().size(), 3);
    QCOMPARE(model.parts()[0].kind, Kind::Multipart);
    QCOMPARE(model.content(2).text, u"second"_s);
    const HeaderLimits limits;
    QCOMPARE(model.headers().size(), limits.fields);
    QCOMPARE(model.headers().first().name, u"Subject"_s);
    QVERIFY(model.headers().first().asSent.size() <= limits.fieldOctets + 20);
    QCOMPARE(
        model.notes(),
        (QStringList{u"ヘッダのフィールドが多すぎるため、10001個は読まずに省きました（「原文」"
                     u"のタブにはあります）。"_s,
                     u"長すぎるヘッダのフィールドが1個あるため、それぞれ最初の65536バイトだけを"
                     u"読みました。"_s}));
}

void MessageModelTest::nestedTree()
{
    const MessageModel model = MessageModel::fromFile(fixture(u"nested.eml"_s));
    QCOMPARE(model.notes(), QStringList());
    struct Row {
        const char16_t* number;
        const char16_t* type;
        int parent;
        Kind kind;
        const char16_t* charset;
        const char16_t* encoding;
    };
    const Row rows[] = {
        {u"", u"multipart/mixed", -1, Kind::Multipart, u"", u""},
        {u"1", u"multipart/alternative", 0, Kind::Multipart, u"", u""},
        {u"1.1", u"text/plain", 1, Kind::Text, u"UTF-8", u"quoted-printable"},
        {u"1.2", u"multipart/related", 1, Kind::Multipart, u"", u""},
        {u"1.2.1", u"text/html", 3, Kind::Text, u"UTF-8", u""},
        {u"1.2.2", u"image/png", 3, Kind::Image, u"", u"base64"},
        {u"2", u"message/rfc822", 0, Kind::Message, u"", u""},
        {u"2.1", u"text/plain", 6, Kind::Text, u"ISO-2022-JP", u""},
        {u"3", u"application/octet-stream", 0, Kind::Other, u"", u"base64"},
    };
    QCOMPARE(model.parts().size(), qsizetype(std::size(rows)));
    qint64 leaves = 0;
    for (int i = 0; i < model.parts().size(); ++i) {
        const MessageModel::Part& part = model.parts()[i];
        const Row& row = rows[i];
        QCOMPARE(part.number, QString::fromUtf16(row.number));
        QCOMPARE(part.type, QString::fromUtf16(row.type));
        QCOMPARE(part.parent, row.parent);
        QCOMPARE(part.depth, row.parent < 0 ? 0 : model.parts()[row.parent].depth + 1);
        QCOMPARE(part.kind, row.kind);
        QCOMPARE(part.charset, QString::fromUtf16(row.charset));
        QCOMPARE(part.transferEncoding, QString::fromUtf16(row.encoding));
        if (part.children == 0)
            leaves += part.size;
    }
    QCOMPARE(model.parts()[0].children, 3);
    QCOMPARE(model.parts()[0].size, leaves);
    QCOMPARE(model.parts()[8].fileName, u"data.bin"_s);

    const MessageModel::Content top = model.content(0);
    QVERIFY(top.text.contains(u"境界線（boundary）：outer"_s));
    QVERIFY(top.text.contains(u"preamble text"_s));
    QVERIFY(top.text.contains(u"epilogue text"_s));
    QCOMPARE(model.content(2).text, u"こんにちは"_s);
    QCOMPARE(model.content(4).text, u"<p><img src=\"cid:dot\"></p>"_s);
    QVERIFY(model.content(5).image.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(model.content(6).text.contains(u"転送"_s)); // the inner message's Subject
    QCOMPARE(model.content(7).text, u"ひとつ"_s);
    const MessageModel::Content other = model.content(8);
    QCOMPARE(other.decodedSize, 6);
    QCOMPARE(other.text, QString());
    MemorySink sink;
    QVERIFY(model.save(8, sink));
    QCOMPARE(sink.data, QByteArray("\x00\x01\x02\xff\x00\xfe", 6));
}

void MessageModelTest::hugePartIsDecodedInBoundedPieces()
{
    constexpr qsizetype size = 50 * 1024 * 1024;
    const QByteArray encoded = QByteArray(size, 'q').toBase64();
    QByteArray message = "Subject: a 50 MB part\r\nContent-Type: text/plain; charset=US-ASCII\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n";
    message.reserve(message.size() + encoded.size() * 78 / 76 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        message += encoded.mid(i, 76) + "\r\n";
    const MessageModel model(message);
    QCOMPARE(model.notes(), QStringList());

    const MessageModel::Limits limits;
    const MessageModel::Content content = model.content(0, limits);
    QCOMPARE(content.decodedSize, size);
    QVERIFY(content.cut);
    QCOMPARE(content.text.size(), limits.text);
    QVERIFY(
        content.notes.join(u'\n').contains(u"大きいため、最初の1048576バイトだけ表示しています"_s));

    CountingSink sink;
    QVERIFY(model.save(0, sink));
    QCOMPARE(sink.size, size);
    QCOMPARE(sink.last, 'q');
    const RawText raw = renderRaw(model.octets(), false);
    QVERIFY(raw.cut);
    QVERIFY(raw.shownLines < raw.lines);
    QVERIFY(raw.text.size() < 2 * RawText::Limits().octets);
}

void MessageModelTest::pictureBeyondItsLimitIsNotKept()
{
    const MessageModel model = MessageModel::fromFile(sample(u"06-large-attachment.eml"_s));
    MessageModel::Limits limits;
    limits.image = 1000;
    const MessageModel::Content content = model.content(2, limits);
    QVERIFY(content.cut);
    QCOMPARE(content.image, QByteArray());
    QCOMPARE(content.decodedSize, samplePicture().size());
    QVERIFY(content.notes.join(u'\n').contains(u"画像が大きすぎるため表示しません"_s));
}

void MessageModelTest::failingSinkStopsTheSave()
{
    const MessageModel model = MessageModel::fromFile(sample(u"06-large-attachment.eml"_s));
    FailAfter sink(1000);
    QVERIFY(!model.save(2, sink));
    QCOMPARE(sink.failures, 1); // nothing more is tried after the first failure
    QVERIFY(samplePicture().startsWith(sink.data));
}

void MessageModelTest::unreadableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << u"missing"_s << u"ファイルがありません"_s;
    QTest::newRow("directory") << u"directory"_s << u"フォルダです"_s;
    // A FIFO would block an ordinary open until a writer came.
    QTest::newRow("FIFO") << u"fifo"_s << u"普通のファイルではありません"_s;
}

void MessageModelTest::unreadableFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tmp.txt"_s);
    if (kind == u"directory"_s)
        QVERIFY(QDir(dir.path()).mkdir(u"tmp.txt"_s));
    else if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const MessageModel model = MessageModel::fromFile(path);
    QCOMPARE(model.fileError(), error);
    QCOMPARE(model.octets().size(), 0);
    QCOMPARE(model.parts().size(), 0);
}

QTEST_GUILESS_MAIN(MessageModelTest)
#include "MessageModelTest.moc"
