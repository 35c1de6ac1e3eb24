#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

// The fuzz targets, each a plain function over one input, so that the libFuzzer entry points
// and the replay test share them. A target returns normally for every input it accepts and
// calls fuzz::check for every property it asserts.
namespace fuzz {

int dispatcher(const uint8_t* data, size_t size);
int listParser(const uint8_t* data, size_t size);
int retrievalWriter(const uint8_t* data, size_t size);
int statReply(const uint8_t* data, size_t size);
int uniqueIds(const uint8_t* data, size_t size);
int iniReader(const uint8_t* data, size_t size);
int messageModel(const uint8_t* data, size_t size);
int recordReader(const uint8_t* data, size_t size);

// A broken property: by default it prints what broke and aborts, which libFuzzer reports as
// a crash and keeps the input for. The replay test installs a handler that throws instead.
using FailureHandler = void (*)(const char* what);
void setFailureHandler(FailureHandler handler);
void fail(const char* what);
inline void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// Reads an input from the front, as a sequence of small decisions and byte strings. Reads
// past the end give zeros and empty strings, so every input is a valid script.
class Input {
public:
    Input(const uint8_t* data, size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(qsizetype(size))
    {
    }

    bool atEnd() const { return pos_ >= size_; }
    quint8 byte() { return atEnd() ? 0 : quint8(data_[pos_++]); }
    quint16 word()
    {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    // A string of the given length, or what is left when less is left.
    QByteArrayView bytes(qsizetype length)
    {
        const qsizetype n = qMin(length, size_ - pos_);
        const QByteArrayView out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    QByteArrayView shortBytes() { return bytes(byte()); } // length in one byte
    QByteArrayView longBytes() { return bytes(word()); }  // length in two bytes
    QByteArrayView rest() { return bytes(size_ - pos_); }

private:
    const char* data_;
    qsizetype size_;
    qsizetype pos_ = 0;
};

// Cuts of a reply into chunks: the input starts with the number of cuts (up to 15) and
// their positions, two bytes each; the reply is the rest. Positions are taken modulo the
// reply's size plus one and sorted, so every cut, empty chunks included, is reachable.
QList<QByteArrayView> chunksOf(Input& in);
// The chunks joined again: the reply as one piece, for the reading that any cut must match.
QByteArray joined(const QList<QByteArrayView>& chunks);

} // namespace fuzz
