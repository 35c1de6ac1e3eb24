#pragma once

#include "accounts/SeenMessages.h"
#include "protocol/UidlListing.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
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

    // The reply to UIDL without an argument, as it comes.
    void startListing();
    void feedListing(QByteArrayView chunk);
    struct Listing {
        std::vector<qint64> seen; // the numbers of the messages seen before, in listing order
        qint64 total = 0;         // messages listed
        bool cut = false;         // more than the store keeps
        int error = 0;            // the errno of a failed save
    };
    // Once the listing has ended: its messages against those of earlier connections. Its ids
    // are kept for the next connection instead of the earlier ones; the messages that are no
    // longer listed have left the server.
    Listing endListing();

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
    UidlListing listing_;
    std::vector<UidlListing::Entry> entries_; // of the listing being read, as many as are kept
    qint64 listed_ = 0;
};
