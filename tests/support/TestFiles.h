#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// Small file and chunk helpers the tests share.
namespace testfiles {

// The file's bytes; "<missing>" when it cannot be read, so that a missing file never
// passes for an empty one.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// The index of the last non-empty piece of a reply cut into pieces: the one that carries
// its final octet.
inline int lastNonEmpty(const QList<QByteArray>& pieces)
{
    for (int i = int(pieces.size()) - 1; i >= 0; --i) {
        if (!pieces[i].isEmpty())
            return i;
    }
    return -1;
}

// RLIMIT_FSIZE lowered, and SIGXFSZ ignored as the programs do, for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t octets) : handler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit small{octets, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*handler_)(int);
};

} // namespace testfiles
