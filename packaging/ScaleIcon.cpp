// scale-icon SOURCE SIZE OUTPUT: the program's pixel icon enlarged by a whole factor for the
// icon theme, each pixel a square block, so that the large sizes stay sharp.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: scale-icon SOURCE SIZE OUTPUT\n", stderr);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    bool ok = false;
    const int size = QByteArray(argv[2]).toInt(&ok);
    if (source.isNull() || source.width() != source.height() || !ok || size <= 0 ||
        size % source.width() != 0) {
        std::fprintf(stderr, "scale-icon: %s cannot be enlarged to %s pixels by a whole factor\n",
                     argv[1], argv[2]);
        return 1;
    }
    const QImage scaled = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "scale-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
