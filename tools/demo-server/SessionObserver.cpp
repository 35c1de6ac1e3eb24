#include "SessionObserver.h"

QByteArray maskedCommand(const QByteArray& logged)
{
    // A digest over the greeting's time stamp and the password: whoever holds it can try
    // passwords against it at leisure.
    if (logged.size() > 5 && logged.first(5).toUpper() == "APOP ") {
        const qsizetype blank = logged.indexOf(' ', 5);
        return (blank < 0 ? logged : logged.left(blank)) + " ****";
    }
    return logged;
}
