#include "session/CommandHelp.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QString commandToolTip(const CommandHelp& help)
{
    QStringList states;
    for (Pop3State state : allPop3States) {
        if (help.accepted & CommandHelp::in({state}))
            states.append(pop3StateName(state));
    }
    return QStringList{
        QString::fromUtf16(help.syntax),
        QString::fromUtf16(help.asks),
        u"使える状態："_s + states.join(u"・"_s),
        u"成功の応答："_s + QString::fromUtf16(help.positive),
        u"失敗の応答："_s + QString::fromUtf16(help.negative),
        u"参照："_s + QString::fromUtf16(help.reference),
    }
        .join(u'\n');
}
