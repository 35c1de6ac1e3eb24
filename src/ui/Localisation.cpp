#include "ui/Localisation.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>
#include <qpa/qplatformfontdatabase.h>

#include <utility>

using namespace Qt::StringLiterals;

// IPA P Gothic and IPA P Mincho share the metrics of the designed fonts, so the layout keeps
// its proportions. The designed name becomes another name of the IPA font rather than a
// substitution: a name no installed font bears has fontconfig sort every font for each script
// before any substitute is tried, which cost more than the rest of the first paint.
void registerFontSubstitutes()
{
    const std::pair<QString, QString> fonts[] = {{u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s},
                                                 {u"ＭＳ Ｐ明朝"_s, u"IPAPMincho"_s}};
    for (const auto& [designed, substitute] : fonts) {
        if (!QFontDatabase::hasFamily(designed))
            QPlatformFontDatabase::registerAliasToFontFamily(substitute, designed);
    }
}

bool installQtJapanese(QCoreApplication& application)
{
    // Owned by the application, which keeps it for its whole life.
    auto* translator = new QTranslator(&application);
    if (!translator->load(u"qtbase_ja"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
