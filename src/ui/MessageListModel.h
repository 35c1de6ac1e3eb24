#pragma once

#include "protocol/MessageEntry.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

// The entries of the message list (ComboML). A mailbox may list hundreds of thousands of
// messages, and an item object per entry costs several allocations each: the entries are
// kept end to end in one text, and a row's text is made only when it is asked for (a row
// the popup shows, the chosen entry, a screen reader).
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void append(const MessageEntries& entries); // at the end, one batch
    QString entry(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // What QComboBox::clear and removeItem use.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    qsizetype startOf(int row) const { return row == 0 ? 0 : ends_[size_t(row) - 1]; }

    QString text_;
    std::vector<qsizetype> ends_; // where each entry ends in text_
};
