#include "session/SeenMail.h"

#include "common/Decimal.h"

#include <utility>

void SeenMail::startConnection(QString account)
{
    account_ = std::move(account);
    earlier_.reset();
    kept_.clear();
    keptSet_.clear();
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

SeenMail::Listing SeenMail::listing(const std::vector<UniqueIds::Listed>& listed, qint64 total)
{
    const QSet<QByteArray>& before = earlier();
    Listing result;
    result.total = total;
    kept_.clear();
    keptSet_.clear();
    for (const UniqueIds::Listed& message : listed) {
        const std::optional<qint64> number = parseDecimal(message.number);
        if (number && before.contains(message.id))
            result.seen.push_back(*number);
        if (kept_.size() < SeenMessageFiles::MaxIds && !keptSet_.contains(message.id)) {
            keptSet_.insert(message.id);
            kept_.append(message.id);
        }
    }
    result.cut = total > kept_.size();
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
