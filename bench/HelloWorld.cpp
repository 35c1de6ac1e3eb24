// quillon-bench-hello: the smallest Qt Widgets program with a window, built as Quillon is, as
// the yardstick of start-up.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel hello(QStringLiteral("Hello, world"));
    hello.show();
    return QApplication::exec();
}
