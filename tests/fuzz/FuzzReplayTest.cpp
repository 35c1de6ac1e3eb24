// Every seed of the fuzz corpora and every input that once broke a fuzz target, run through
// the same target functions as the fuzzers, in the ordinary build.
#include "targets/FuzzInput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <stdexcept>
#include <string>

namespace {

using Target = int (*)(const uint8_t*, size_t);

struct NamedTarget {
    const char* directory; // fuzz/corpus/<directory>, fuzz/regressions/<directory>
    Target run;
};

const NamedTarget targets[] = {
    {"dispatcher", fuzz::dispatcher},
    {"list_parser", fuzz::listParser},
    {"retrieval_writer", fuzz::retrievalWriter},
    {"stat_reply", fuzz::statReply},
    {"unique_ids", fuzz::uniqueIds},
    {"ini", fuzz::iniReader},
    {"message_model", fuzz::messageModel},
    {"record_reader", fuzz::recordReader},
};

[[noreturn]] void throwFailure(const char* what)
{
    throw std::runtime_error(what);
}

} // namespace

class FuzzReplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void replay_data();
    void replay();
};

void FuzzReplayTest::initTestCase()
{
    fuzz::setFailureHandler(throwFailure);
}

void FuzzReplayTest::replay_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(QUILLON_FUZZ_DIR));
    QVERIFY2(root.exists(QStringLiteral("corpus")), qPrintable(root.path()));
    for (int t = 0; t < int(std::size(targets)); ++t) {
        for (const char* kind : {"corpus", "regressions"}) {
            const QString dir = root.filePath(QStringLiteral("%1/%2").arg(
                QLatin1String(kind), QLatin1String(targets[t].directory)));
            QDirIterator it(dir, QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(root.relativeFilePath(path))) << t << path;
            }
        }
    }
}

void FuzzReplayTest::replay()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    try {
        targets[target].run(reinterpret_cast<const uint8_t*>(input.constData()),
                            size_t(input.size()));
    } catch (const std::runtime_error& broken) {
        QFAIL(broken.what());
    }
}

QTEST_GUILESS_MAIN(FuzzReplayTest)
#include "FuzzReplayTest.moc"
