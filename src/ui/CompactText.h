#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

// A text that grows at its end and loses its beginning, kept in as little memory as its
// characters allow: a run of pieces that are all Latin-1 (what a server sends, nearly always)
// takes one byte per character, other pieces two. Positions count UTF-16 units, as in QString.
class CompactText {
public:
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    QChar at(qsizetype position) const;
    QString mid(qsizetype from, qsizetype length) const;
    QString toString() const { return mid(0, size_); }
    // The characters from..to when they are Latin-1 kept in one run; empty otherwise.
    QByteArrayView latin1(qsizetype from, qsizetype to) const;

    void append(QStringView piece);
    // The first `count` characters give way to `head`.
    void replaceFront(qsizetype count, QStringView head);
    void clear();

    // The memory the characters take from `from` on, one byte or two each.
    qsizetype storedBytes(qsizetype from = 0) const;

private:
    struct Run {
        qsizetype start = 0;
        bool wide = false;
        QByteArray narrow; // one Latin-1 byte per character
        QString utf16;
        qsizetype size() const { return wide ? utf16.size() : narrow.size(); }
    };
    // The run that holds a position; the last one for the end.
    std::vector<Run>::const_iterator runAt(qsizetype position) const;
    void renumber();

    std::vector<Run> runs_;
    qsizetype size_ = 0;
    // Characters in wide runs: the whole text's memory without a pass over its runs, which a
    // session's comments make many.
    qsizetype wide_ = 0;
};
