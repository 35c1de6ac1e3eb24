#include "FuzzInput.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

void abortOnFailure(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

FailureHandler failureHandler = abortOnFailure;

} // namespace

void setFailureHandler(FailureHandler handler)
{
    failureHandler = handler ? handler : abortOnFailure;
}

void fail(const char* what)
{
    failureHandler(what);
}

QList<QByteArrayView> chunksOf(Input& in)
{
    const int cuts = in.byte() % 16;
    QList<quint16> positions;
    for (int i = 0; i < cuts; ++i)
        positions.append(in.word());
    const QByteArrayView reply = in.rest();
    QList<qsizetype> at;
    for (quint16 p : positions)
        at.append(qsizetype(p) % (reply.size() + 1));
    std::sort(at.begin(), at.end());
    QList<QByteArrayView> chunks;
    qsizetype from = 0;
    for (qsizetype cut : at) {
        chunks.append(reply.sliced(from, cut - from));
        from = cut;
    }
    chunks.append(reply.sliced(from));
    return chunks;
}

QByteArray joined(const QList<QByteArrayView>& chunks)
{
    QByteArray whole;
    for (QByteArrayView chunk : chunks)
        whole += chunk;
    return whole;
}

} // namespace fuzz
