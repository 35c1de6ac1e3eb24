#include "session/SeenMail.h"

#include <utility>

void SeenMail::startConnection(QString account)
{
    account_ = std::move(account);
    earlier_.reset();
    kept_.clear();
    keptSet_.clear();
    entries_.clear();
    listed_ = 0;
}

const QSet<QByteArray>& SeenMail::earlier()
{
    if (!earlier_) {
        kept_ = store_->load(account_);
        keptSet_ = QSet<QByteArray>(kept_.begin(), kept_.end());
        earlier_ = keptSet_;
    }
    return *earlier_;
}

void SeenMail::startListing()
{
    listing_.start();
    entries_.clear();
    listed_ = 0;
}

void SeenMail::feedListing(QByteArrayView chunk)
{
    for (UidlListing::Entry& entry : listing_.feed(chunk)) {
        ++listed_;
        if (qsizetype(entries_.size()) < SeenMessageFiles::MaxIds)
            entries_.push_back(std::move(entry));
    }
}

SeenMail::Listing SeenMail::endListing()
{
    const QSet<QByteArray>& before = earlier();
    Listing result;
    result.total = listed_;
    result.cut = listed_ > qint64(entries_.size());
    kept_.clear();
    keptSet_.clear();
    for (const UidlListing::Entry& entry : entries_) {
        if (before.contains(entry.id))
            result.seen.push_back(entry.number);
        if (!keptSet_.contains(entry.id)) {
            keptSet_.insert(entry.id);
            kept_.append(entry.id);
        }
    }
    entries_.clear();
    result.error = store_->save(account_, kept_);
    return result;
}

SeenMail::One SeenMail::one(const QByteArray& id)
{
    One result;
    result.seen = earlier().contains(id);
    result.error = keep(id);
    return result;
}

int SeenMail::keep(const QByteArray& id)
{
    if (keptSet_.contains(id) || kept_.size() >= SeenMessageFiles::MaxIds)
        return 0;
    keptSet_.insert(id);
    kept_.append(id);
    return store_->save(account_, kept_);
}
