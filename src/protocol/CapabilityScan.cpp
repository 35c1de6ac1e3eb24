#include "protocol/CapabilityScan.h"

void CapabilityScan::start()
{
    names_.clear();
    word_.clear();
    statusLine_ = true;
    wordEnded_ = false;
    overlong_ = false;
}

void CapabilityScan::feed(QByteArrayView chunk)
{
    for (const char c : chunk) {
        if (c == '\n') {
            endLine();
            continue;
        }
        if (statusLine_ || wordEnded_ || overlong_)
            continue;
        if (c == ' ' || c == '\r') {
            wordEnded_ = true;
        } else if (word_.size() < LongestName) {
            word_.append(c);
        } else {
            overlong_ = true;
        }
    }
}

void CapabilityScan::endLine()
{
    // The final line "." ends the list and names nothing.
    if (!statusLine_ && !overlong_ && !word_.isEmpty() && word_ != "." && names_.size() < MostNames)
        names_.append(word_);
    statusLine_ = false;
    word_.clear();
    wordEnded_ = false;
    overlong_ = false;
}

bool CapabilityScan::listed(QByteArrayView name) const
{
    for (const QByteArray& listedName : names_)
        if (QByteArrayView(listedName).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
