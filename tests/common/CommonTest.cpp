#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/FileReplacement.h"
#include "common/QtAlarm.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class CommonTest : public QObject {
    Q_OBJECT
private slots:
    void decodesMicrosoftTable_data();
    void decodesMicrosoftTable();
    void roundTripsJapaneseText_data();
    void roundTripsJapaneseText();
    void knowsWhatItCannotEncode();
    void badBytesAreReplacementCharacters();
    void streamReadsAsWholeAtEveryCut();
    void gateRunsAtOnceWhenIdle();
    void gateQueuesWhileHandlerRunsAndKeepsOrder();
    void staleAlarmRingFiresNothing();
    void replacementPutsTheFileInPlace_data();
    void replacementPutsTheFileInPlace();
    void failedReplacementKeepsTheOldFile_data();
    void failedReplacementKeepsTheOldFile();
    void fileErrorsAreToldInJapanese();
};

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// What the folder holds besides the names given: a temporary left behind shows here.
QStringList leftOver(const QString& folder, const QStringList& expected)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

} // namespace

void CommonTest::decodesMicrosoftTable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("wave dash is fullwidth tilde")
        << QByteArray("\x81\x60") << QString(QChar(0xFF5E));
    QTest::newRow("horizontal bar") << QByteArray("\x81\x5C") << QString(QChar(0x2015));
    QTest::newRow("fullwidth hyphen-minus") << QByteArray("\x81\x7C") << QString(QChar(0xFF0D));
    QTest::newRow("circled one") << QByteArray("\x87\x40") << QString(QChar(0x2460));
    QTest::newRow("backslash stays backslash") << QByteArray("\x5C") << QStringLiteral("\\");
    QTest::newRow("tilde stays tilde") << QByteArray("\x7E") << QStringLiteral("~");
    // Windows maps the control codes to themselves, not as IBM's table swaps them.
    QTest::newRow("control codes stay themselves")
        << QByteArray("\x1A\x1C\x7F") << QStringLiteral("\x1A\x1C\x7F");
}

void CommonTest::decodesMicrosoftTable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cp932::decode(bytes), text);
    QCOMPARE(cp932::encode(text), bytes);
}

void CommonTest::roundTripsJapaneseText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("title") << QStringLiteral("Quillon ～Orvanta～");
    QTest::newRow("comment") << QStringLiteral("★ユーザ認証に成功しました");
    QTest::newRow("opening") << QStringLiteral(
        "Orvantaシリーズ第１弾「Post Office Protocol Version3」");
    QTest::newRow("warning") << QStringLiteral("設定ファイル(POP3.INI)の情報が正しくありません");
}

void CommonTest::roundTripsJapaneseText()
{
    QFETCH(QString, text);
    const QByteArray bytes = cp932::encode(text);
    QVERIFY(bytes.size() > 0);
    QCOMPARE(cp932::decode(bytes), text);
}

void CommonTest::knowsWhatItCannotEncode()
{
    QVERIFY(cp932::canEncode(QStringLiteral("Quillon ～Orvanta～")));
    QVERIFY(!cp932::canEncode(QString(QChar(0x301C)))); // WAVE DASH: 0x8160 is U+FF5E
    QVERIFY(!cp932::canEncode(QStringLiteral("pässwörd")));
    QVERIFY(!cp932::canEncode(QString(QChar(0xD800)))); // a lone surrogate
}

void CommonTest::badBytesAreReplacementCharacters()
{
    QCOMPARE(cp932::decode("a\x80"
                           "b"),
             u"a\uFFFDb");
    QCOMPARE(cp932::decode("\x7F\x1A"), u"\x7F\x1A");
    cp932::StreamDecoder stream;
    const QString first = stream.decode("\x82");
    QCOMPARE(first + stream.decode("\xA0\x7F"), u"\u3042\x7F");
}

// ASCII pieces skip the converter, unless a lead byte waits: any cut of a stream into
// three pieces reads as the whole.
void CommonTest::streamReadsAsWholeAtEveryCut()
{
    // あ, a double-byte character with an ASCII trail byte (U+3000), the control codes ICU
    // swaps, a bad byte.
    const QByteArray bytes = "ab\x82\xA0"
                             "c\x1A\x1C\x7F\x81\x40"
                             "d\r\n\x80"
                             "e";
    const QString whole = cp932::decode(bytes);
    QCOMPARE(whole, u"ab\u3042c\x1A\x1C\x7F\u3000d\r\n\uFFFDe");
    for (qsizetype a = 0; a <= bytes.size(); ++a) {
        for (qsizetype b = a; b <= bytes.size(); ++b) {
            cp932::StreamDecoder stream;
            QString read = stream.decode(bytes.first(a)); // in order: one decoder
            read += stream.decode(bytes.sliced(a, b - a));
            read += stream.decode(bytes.sliced(b));
            QVERIFY2(read == whole, qPrintable(QStringLiteral("cut at %1 and %2").arg(a).arg(b)));
        }
    }
}

void CommonTest::gateRunsAtOnceWhenIdle()
{
    EventGate gate;
    int runs = 0;
    gate.deliver([&] { ++runs; });
    QCOMPARE(runs, 1);
    QVERIFY(!gate.busy());
}

void CommonTest::gateQueuesWhileHandlerRunsAndKeepsOrder()
{
    EventGate gate;
    QStringList order;
    {
        EventGate::Scope handler(gate);
        gate.deliver([&] {
            order << QStringLiteral("first");
            // An event that arrives while the first one is handled waits for it too.
            gate.deliver([&] { order << QStringLiteral("third"); });
            order << QStringLiteral("first done");
        });
        gate.deliver([&] { order << QStringLiteral("second"); });
        order << QStringLiteral("handler done");
    }
    QCOMPARE(order, (QStringList{QStringLiteral("handler done"), QStringLiteral("first"),
                                 QStringLiteral("first done"), QStringLiteral("second"),
                                 QStringLiteral("third")}));
}

// The timer fired while a handler ran, so its ring waits in the gate; the handler set the
// alarm again meanwhile, and the old ring must not fire the new alarm.
void CommonTest::staleAlarmRingFiresNothing()
{
    EventGate gate;
    QtAlarm alarm(gate);
    QStringList rung;
    {
        EventGate::Scope handler(gate);
        alarm.set(0, [&] { rung << QStringLiteral("old"); });
        QTest::qWait(20);
        alarm.set(60 * 1000, [&] { rung << QStringLiteral("new"); });
    }
    QCOMPARE(rung, QStringList());
    alarm.set(0, [&] { rung << QStringLiteral("again"); });
    QTRY_COMPARE(rung, QStringList{QStringLiteral("again")});
}

void CommonTest::replacementPutsTheFileInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before"); // what stands at the path: none, file, link
    QTest::addColumn<int>("existing");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("mode"); // what the file has then
    QTest::addColumn<int>("error");
    using E = FileReplacement::Existing;
    QTest::newRow("new file") << u"POP3.INI"_s << u"none"_s << int(E::KeepMode) << 0600 << 0600
                              << 0;
    QTest::newRow("a file replaced keeps its mode")
        << u"POP3.INI"_s << u"file"_s << int(E::KeepMode) << 0600 << 0640 << 0;
    QTest::newRow("a file replaced takes the mode given")
        << u"cert.pem"_s << u"file"_s << int(E::Replace) << 0644 << 0644 << 0;
    QTest::newRow("a link is replaced, never followed")
        << u"trusted-servers"_s << u"link"_s << int(E::Replace) << 0600 << 0600 << 0;
    QTest::newRow("the longest name: 83 × あ, 249 octets")
        << QString(83, u'あ') << u"file"_s << int(E::KeepMode) << 0600 << 0640 << 0;
    QTest::newRow("255 octets of ASCII")
        << QString(255, u'a') << u"none"_s << int(E::Replace) << 0600 << 0600 << 0;
    QTest::newRow("made once: placed where none is")
        << u"key"_s << u"none"_s << int(E::Keep) << 0600 << 0600 << 0;
    QTest::newRow("made once: one there already wins")
        << u"key"_s << u"file"_s << int(E::Keep) << 0600 << 0640 << EEXIST;
}

void CommonTest::replacementPutsTheFileInPlace()
{
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(int, existing);
    QFETCH(int, given);
    QFETCH(int, mode);
    QFETCH(int, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    testfiles::writeFile(elsewhere, "the user's other file\n");
    QStringList names{name, u"elsewhere"_s};
    if (before == u"file") {
        testfiles::writeFile(path, "old\n");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    } else if (before == u"link") {
        QVERIFY(QFile::link(elsewhere, path));
    }
    const int got = replaceFile(path, "new\n", mode_t(given), FileReplacement::Existing(existing));
    QCOMPARE(got, error);
    QCOMPARE(testfiles::readFile(path), error == 0 ? QByteArray("new\n") : QByteArray("old\n"));
    QVERIFY(S_ISREG(modeOf(path)));
    QCOMPARE(modeOf(path) & 07777, mode_t(mode));
    QCOMPARE(testfiles::readFile(elsewhere), QByteArray("the user's other file\n"));
    QCOMPARE(leftOver(dir.path(), names), QStringList());
}

void CommonTest::failedReplacementKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("error");
    QTest::newRow("the file size limit in the middle of writing") << u"limit"_s << EFBIG;
    QTest::newRow("a folder of that name") << u"folder"_s << EISDIR;
    QTest::newRow("no folder for it") << u"no folder"_s << ENOENT;
}

void CommonTest::failedReplacementKeepsTheOldFile()
{
    QFETCH(QString, trouble);
    QFETCH(int, error);
    QTemporaryDir dir;
    QString path = dir.filePath(u"POP3.INI"_s);
    const QByteArray old = "[old]\r\nuser=a\r\n";
    if (trouble == u"folder")
        QVERIFY(QDir(dir.path()).mkdir(u"POP3.INI"_s));
    else if (trouble == u"no folder")
        path = dir.filePath(u"missing/POP3.INI"_s);
    else
        testfiles::writeFile(path, old);
    const QByteArray content(64 * 1024, 'x');
    int got = 0;
    {
        const testfiles::FileSizeLimit limit(trouble == u"limit" ? 4096 : RLIM_INFINITY);
        got = replaceFile(path, content, 0600, FileReplacement::Existing::KeepMode);
    }
    QCOMPARE(got, error);
    if (trouble == u"limit")
        QCOMPARE(testfiles::readFile(path), old);
    QCOMPARE(leftOver(dir.path(), {u"POP3.INI"_s}), QStringList());
}

void CommonTest::fileErrorsAreToldInJapanese()
{
    QCOMPARE(fileErrorText(ENOSPC), u"ディスクがいっぱいです"_s);
    QCOMPARE(fileErrorText(EFBIG), u"ファイルの大きさの上限を超えました"_s);
    QCOMPARE(fileErrorText(EISDIR), u"同じ名前のフォルダがあります"_s);
}

QTEST_GUILESS_MAIN(CommonTest)
#include "CommonTest.moc"
