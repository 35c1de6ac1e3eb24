#include "ui/MessageListModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void MessageListModel::append(const MessageEntries& entries)
{
    if (entries.isEmpty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    const qsizetype base = text_.size();
    text_.append(entries.text());
    // Grown at least twofold, as push_back would, but once for the whole batch: a reserve
    // of the exact size would copy the table for each of a listing's hundreds of pieces.
    const size_t needed = ends_.size() + entries.ends().size();
    if (needed > ends_.capacity())
        ends_.reserve(std::max(needed, 2 * ends_.capacity()));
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
    // A cleared list keeps its memory for the next listing, most often as long: filling
    // fresh pages cost a long listing a third of its time.
    endRemoveRows();
    return true;
}
