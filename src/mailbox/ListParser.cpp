#include "mailbox/ListParser.h"

void ListParser::start()
{
    pending_.clear();
    statusSeen_ = false;
    finished_ = false;
}

ListParser::Step ListParser::feed(QByteArrayView)
{
    return {};
}
