#pragma once

#include <QStringList>
#include <QStringView>

// Lessons in misbehaviour: ways real servers break the rules, one switch each (--quirk NAME),
// so that a learner sees in the window what a careful client has to cope with.
struct Quirks {
    bool bareOk = false;             // "+OK" without its text
    bool splitTerminator = false;    // the final "." line in two writes, with a pause between
    bool noStuffing = false;         // message lines that begin with "." sent without another "."
    bool wrongSize = false;          // LIST counts the octets as if lines ended in LF alone
    bool errThenClose = false;       // a failed login gets "-ERR" and the connection closes
    bool stripStls = false;          // as an attacker in between would: no STLS, in CAPA or at all
    bool bareLf = false;             // every line ends with LF alone
    bool lfSizes = false;            // LIST and STAT count the octets as if lines ended in LF alone
    bool uidlDuplicate = false;      // message 2 has the unique id of message 1
    bool uidlLong = false;           // unique ids longer than RFC 1939's 70 characters
    bool noCapa = false;             // CAPA unknown, as before RFC 2449
    bool badTerminator = false;      // a multi-line reply ends with "." and a lone LF
    bool hangupAfterBadPass = false; // a wrong password gets no reply: the connection closes
    bool loginDelay = false;         // CAPA LOGIN-DELAY, and a second login within it refused
    bool sysTemp = false;            // an account's first login (PASS, APOP, AUTH) gets SYS/TEMP

    // Switches on the quirk called `name`; false when there is none of that name.
    bool enable(QStringView name);
    // The names, in the order of the help text; the ones switched on, for the log.
    static QStringList names();
    QStringList enabled() const;
};
