#include "mailbox/RetrievalWriter.h"

RetrievalWriter::Step RetrievalWriter::feed(QByteArrayView)
{
    return {};
}
