// quillon-demo-server-docs: the demo server's options as the manual page and the README
// list them, made from the same texts as its --help (ServerOptions.cpp).
//   quillon-demo-server-docs man TEMPLATE OUTPUT   the page, its marker line replaced
//   quillon-demo-server-docs markdown              the README's table, on standard output
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The line of the manual page's template that the option list takes the place of.
const QString ManMarker =
    u".\\\" The options: made from ServerOptions.cpp by quillon-demo-server-docs."_s;

QString dashed(const QString& name)
{
    return (name.size() == 1 ? u"-"_s : u"--"_s) + name;
}

// Roff text: backslashes shown as such; a hyphen that starts a word (an option, "-ERR") is a
// minus, so that it can be copied and searched for.
QString roff(QString text, bool literal)
{
    text.replace(u'\\', u"\\e"_s);
    if (literal)
        return text.replace(u'-', u"\\-"_s);
    static const QRegularExpression wordStart(u"(^|(?<=[\\s(]))-"_s);
    return text.replace(wordStart, u"\\-"_s);
}

// `code` in bold, the rest as text.
QString roffDescription(const QString& description)
{
    QString out;
    const QStringList parts = description.split(u'`');
    for (qsizetype i = 0; i < parts.size(); ++i)
        out += i % 2 ? u"\\fB"_s + roff(parts[i], true) + u"\\fR"_s : roff(parts[i], false);
    if (out.startsWith(u'.') || out.startsWith(u'\''))
        out.prepend(u"\\&"_s);
    return out;
}

QString manOptions()
{
    QString out;
    for (const OptionText& option : serverOptionTexts()) {
        QStringList names;
        for (const QString& name : option.names)
            names.append(u"\\fB"_s + roff(dashed(name), true) + u"\\fR"_s);
        QString tag = names.join(u", "_s);
        if (!option.valueName.isEmpty())
            tag += u" \\fI"_s + roff(option.valueName, true) + u"\\fR"_s;
        out += u".TP\n"_s + tag + u'\n' + roffDescription(option.description) + u'\n';
    }
    return out;
}

QString markdownOptions()
{
    QString out = u"| Option | Meaning |\n|---|---|\n"_s;
    for (const OptionText& option : serverOptionTexts()) {
        QStringList names;
        for (const QString& name : option.names)
            names.append(dashed(name));
        if (!option.valueName.isEmpty())
            names.last() += u' ' + option.valueName;
        QString description = option.description;
        description.replace(u'|', u"\\|"_s);
        out += u"| `"_s + names.join(u"`, `"_s) + u"` | "_s + description + u" |\n"_s;
    }
    return out;
}

int usage()
{
    std::fputs("usage: quillon-demo-server-docs man TEMPLATE OUTPUT | markdown\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == u"markdown"_s) {
        std::fputs(markdownOptions().toUtf8().constData(), stdout);
        return 0;
    }
    if (args.size() != 4 || args[1] != u"man"_s)
        return usage();
    QFile in(args[2]);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[2]));
        return 1;
    }
    QString page = QString::fromUtf8(in.readAll());
    const qsizetype at = page.indexOf(ManMarker + u'\n');
    if (at < 0) {
        std::fprintf(stderr, "%s has no line \"%s\"\n", qPrintable(args[2]), qPrintable(ManMarker));
        return 1;
    }
    page.replace(at, ManMarker.size() + 1, manOptions());
    QFile out(args[3]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(page.toUtf8()) < 0 ||
        !out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
