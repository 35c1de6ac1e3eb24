#include "accounts/ProgramOptions.h"

#include "accounts/ModuleINI.h"

using namespace Qt::StringLiterals;

namespace {

QString openInWindowKey()
{
    return u"OpenInWindow"_s;
}

} // namespace

QString programSection()
{
    return u"Quillon"_s;
}

bool isProgramSection(const QString& name)
{
    return name.compare(programSection(), Qt::CaseInsensitive) == 0;
}

bool readOpenInWindow(const QString& iniPath)
{
    return ReadIni(iniPath, programSection(), openInWindowKey()) == u"1"_s;
}

bool saveOpenInWindow(const QString& iniPath, bool on)
{
    return WriteIni(iniPath, programSection(), openInWindowKey(), on ? u"1"_s : u"0"_s) == 1;
}
