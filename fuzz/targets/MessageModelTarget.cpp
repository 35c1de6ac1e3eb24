// The message model on any octets: every view is made without a crash, the 原文 lines are
// the octets again, the tree hangs together, and what each view holds (原文, the header
// fields and the ヘッダ view, a part's fields and its text or picture) stays within its
// limits whatever the message; a saved part is exactly its decoded octets.
#include "FuzzInput.h"

#include "message/MessageModel.h"
#include "message/RawView.h"
#include "support/MessageSinks.h"

#include <QSet>

int fuzz::messageModel(const uint8_t* data, size_t size)
{
    const QByteArrayView octets(reinterpret_cast<const char*>(data), qsizetype(size));
    const MessageModel model(octets);
    check(model.octets() == octets, "the model does not hold the octets it was given");

    // 原文
    RawLines lines(octets);
    QByteArray joined;
    qsizetype count = 0;
    while (const std::optional<RawLine> line = lines.next()) {
        check(!line->octets.contains('\n'), "a line holds a line feed");
        joined += line->octets.toByteArray() + line->end.toByteArray();
        ++count;
    }
    check(joined == octets, "the lines are not the octets");
    RawText::Limits small;
    small.octets = 4096;
    small.lines = 64;
    small.lineOctets = 256;
    for (bool showLineEnds : {false, true}) {
        const RawText raw = renderRaw(octets, showLineEnds, small);
        check(raw.lines == count, "the 原文 view miscounts the lines");
        check(raw.shownLines <= small.lines, "the 原文 view shows more lines than its limit");
        check(raw.cut == (raw.shownLines < raw.lines), "a cut 原文 view is not told");
        check(raw.text.count(u'\n') == raw.shownLines, "a shown line is not one line");
        check(raw.longLines.size() <= 100 && raw.longLines.size() <= raw.longLineCount,
              "more long lines are listed than were found");
    }

    // ヘッダ: every field read within its bound (an octet shown as at most a control's name
    // of five characters), the view within its own and one field more.
    const HeaderLimits headerLimits;
    const auto fieldWithinBound = [&headerLimits](const HeaderField& field) {
        return field.asSent.size() <= field.name.size() + 2 + 5 * headerLimits.fieldOctets &&
               field.decoded.size() <= 5 * headerLimits.fieldOctets;
    };
    check(model.headers().size() <= headerLimits.fields, "more fields were read than the bound");
    qsizetype largestField = 0;
    for (const HeaderField& field : model.headers()) {
        check(field.asSent.startsWith(field.name + u':'), "a field as sent lost its name");
        check(fieldWithinBound(field), "a field beyond its bound was read");
        largestField = qMax(largestField, renderHeaders({field}).size());
    }
    HeaderLimits smallView;
    smallView.shown = 4096;
    check(renderHeaders(model.headers(), smallView).size() <= smallView.shown + largestField + 200,
          "the ヘッダ view grew beyond its bound");

    // 構造
    MessageModel::Limits limits;
    limits.text = 4096;
    limits.image = 65536;
    QSet<QString> numbers;
    for (int i = 0; i < model.parts().size(); ++i) {
        const MessageModel::Part& part = model.parts()[i];
        check(part.parent < i, "a part comes before its parent");
        check(part.depth == (part.parent < 0 ? 0 : model.parts()[part.parent].depth + 1),
              "a part's depth is not its parent's plus one");
        check(i == 0 || part.parent >= 0, "a second top");
        check(!numbers.contains(part.number), "two parts share a number");
        numbers.insert(part.number);

        check(part.headers.size() <= headerLimits.fields, "a part read more fields than the bound");
        for (const HeaderField& field : part.headers)
            check(fieldWithinBound(field), "a part's field beyond its bound was read");

        const MessageModel::Content content = model.content(i, limits);
        check(content.image.size() <= limits.image, "a picture beyond its limit was kept");
        // An octet kept is shown as at most one character, or as a control's name of five
        // (〈DEL〉).
        if (part.kind == MessageModel::Kind::Text)
            check(content.text.size() <= 5 * limits.text, "a text beyond its limit was made");
        if (part.children > 0 || part.kind == MessageModel::Kind::Multipart ||
            part.kind == MessageModel::Kind::Message)
            continue;
        MemorySink sink;
        check(model.save(i, sink), "a leaf part could not be saved to memory");
        check(sink.data.size() == content.decodedSize, "the saved part is not its decoded size");
        check(content.image.isEmpty() || sink.data == content.image,
              "the saved picture is not the one shown");
    }
    return 0;
}
