#pragma once

#include "accounts/SeenMessages.h"
#include "protocol/UniqueIds.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// Which messages of a connection's UIDL replies the account saw on an earlier connection, and
// the ids kept for the next one (RFC 1939 section 7: the numbers change from one connection to
// the next, the unique ids do not). Plain state over the store, which is read at the first
// UIDL reply of a connection and written after each.
class SeenMail {
public:
    explicit SeenMail(SeenMessages& store) : store_(&store) {}
    void setStore(SeenMessages& store) { store_ = &store; }

    // A connection to the account ("user@host:port") begins: nothing of it is known yet.
    void startConnection(QString account);

    struct Listing {
        std::vector<qint64> seen; // the numbers of the messages seen before, in listing order
        qint64 total = 0;         // messages listed
        bool cut = false;         // more than the store keeps
        int error = 0;            // the errno of a failed save
    };
    // A whole listing, its messages as UniqueIds read them and how many it named, against
    // those of earlier connections. Its ids are kept for the next connection instead of the
    // earlier ones: the messages no longer listed have left the server.
    Listing listing(const std::vector<UniqueIds::Listed>& listed, qint64 total);

    // The reply to UIDL n: whether an earlier connection saw the id; it is kept too.
    struct One {
        bool seen = false;
        int error = 0;
    };
    One one(const QByteArray& id);

private:
    const QSet<QByteArray>& earlier();
    int keep(const QByteArray& id);

    SeenMessages* store_;
    QString account_;
    std::optional<QSet<QByteArray>> earlier_; // read once a connection
    QByteArrayList kept_;                     // what the store holds for the account now
    QSet<QByteArray> keptSet_;
};
