#pragma once

#include <QStringList>
#include <QStringView>

// Lessons in misbehaviour: ways real servers break the rules, one switch each (--quirk NAME),
// so that a learner sees in the window what a careful client has to cope with.
struct Quirks {
    bool bareOk = false;          // "+OK" without its text
    bool splitTerminator = false; // the final "." line in two writes, with a pause between
    bool noStuffing = false;      // message lines that begin with "." sent without another "."
    bool wrongSize = false;       // LIST counts the octets as if lines ended in LF alone
    bool errThenClose = false;    // a failed login gets "-ERR" and the connection closes
    bool stripStls = false;       // as an attacker in between would: no STLS, in CAPA or at all

    // Switches on the quirk called `name`; false when there is none of that name.
    bool enable(QStringView name);
    // The names, in the order of the help text; the ones switched on, for the log.
    static QStringList names();
    QStringList enabled() const;
};
