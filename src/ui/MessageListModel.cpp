#include "ui/MessageListModel.h"

using namespace Qt::StringLiterals;

void MessageListModel::append(const MessageEntries& entries)
{
    if (entries.isEmpty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    const qsizetype base = text_.size();
    text_.append(entries.text());
    // No reserve: one for each batch would copy the whole table for each of a listing's
    // hundreds of pieces, where growing by doubling copies it about twice in all.
    for (const qsizetype end : entries.ends())
        ends_.push_back(base + end);
    endInsertRows();
}

QString MessageListModel::entry(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const qsizetype start = startOf(row);
    const QString entry = text_.sliced(start, ends_[size_t(row)] - start);
    return entry.isNull() ? u""_s : entry; // an empty entry is still an entry
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ends_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return entry(index.row());
}

bool MessageListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
        return false;
    beginRemoveRows({}, row, row + count - 1);
    const qsizetype start = startOf(row);
    const qsizetype removed = ends_[size_t(row + count) - 1] - start;
    text_.remove(start, removed);
    ends_.erase(ends_.begin() + row, ends_.begin() + row + count);
    for (auto end = ends_.begin() + row; end != ends_.end(); ++end)
        *end -= removed;
    if (ends_.empty()) {
        text_ = QString(); // a long listing's memory goes with it
        ends_.shrink_to_fit();
    }
    endRemoveRows();
    return true;
}
