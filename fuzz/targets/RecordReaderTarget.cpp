// The record reader on any file content: it reads within its bounds or refuses with a
// reason, and a record it reads is written and read back unchanged; escaping any octets and
// reading them back gives the octets.
#include "FuzzInput.h"

#include "record/RecordFormat.h"

int fuzz::recordReader(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QByteArrayView text = in.rest();
    const std::optional<QByteArray> back = recordformat::unescape(recordformat::escape(text));
    check(back && *back == text, "escaped octets did not read back");

    const recordformat::Reading reading = recordformat::read(text);
    check(reading.record.has_value() != !reading.error.isEmpty(),
          "a reading gave both a record and an error, or neither");
    if (!reading.record)
        return 0;
    const QByteArray written = recordformat::write(*reading.record);
    for (const QByteArray& line : written.split('\n'))
        check(line.size() < recordformat::MaxLineBytes, "a written line past the bound");
    const recordformat::Reading again = recordformat::read(written);
    check(again.record && *again.record == *reading.record, "a record did not read back");
    check(again.record && recordformat::write(*again.record) == written,
          "a record written twice differs");
    return 0;
}
