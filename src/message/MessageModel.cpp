#include "message/MessageModel.h"

#include "message/TextDecoding.h"
#include "protocol/MessageSink.h"

// GLib's headers name a struct member "signals": this library is built with QT_NO_KEYWORDS.
#include <gmime/gmime.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Beyond these a hostile message costs no more: deeper parts and later parts are left out
// with a note.
constexpr int deepestPart = 64;
constexpr int mostParts = 10000;
constexpr int mostNotes = 200;
constexpr size_t readPiece = 64 * 1024;

void initGMime()
{
    static const bool ready = [] {
        g_mime_init();
        return true;
    }();
    Q_UNUSED(ready);
}

// GObject's cast macros are C casts; these are the checked casts without them.
template <typename T> T* as(GMimeObject* object, GType type)
{
    return object && g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(object), type)
               ? reinterpret_cast<T*>(object)
               : nullptr;
}

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// GMime hands strings as they stood in the message: 8-bit octets of any charset.
QString fromRaw(const char* text)
{
    return text ? textdecoding::readEightBit(QByteArrayView(text)) : QString();
}

QString boundaryOf(GMimeObject* object)
{
    return fromRaw(g_mime_object_get_content_type_parameter(object, "boundary"));
}

QString shortened(QString text)
{
    constexpr qsizetype longest = 80;
    text = textdecoding::showControls(text);
    return text.size() > longest ? text.first(longest) + u'…' : text;
}

QString warningText(GMimeParserWarning code, const QString& item)
{
    switch (code) {
    case GMIME_WARN_DUPLICATED_HEADER:
        return u"フィールド「"_s + item + u"」が2回以上あります。"_s;
    case GMIME_WARN_DUPLICATED_PARAMETER:
        return u"パラメータ「"_s + item + u"」が2回以上あります。"_s;
    case GMIME_WARN_UNENCODED_8BIT_HEADER:
        return u"フィールド「"_s + item +
               u"」に、符号化されていない8ビットの文字があります（UTF-8かシフトJISとして読みました）。"_s;
    case GMIME_WARN_INVALID_CONTENT_TYPE:
        return u"Content-Type「"_s + item +
               u"」が読めないため、application/octet-stream とみなしました。"_s;
    case GMIME_WARN_INVALID_RFC2047_HEADER_VALUE:
        return u"フィールド「"_s + item + u"」の符号化された語（=?...?=）が正しくありません。"_s;
    case GMIME_WARN_MALFORMED_MULTIPART:
        return u"マルチパートの中にパートがひとつもありません。"_s;
    case GMIME_WARN_TRUNCATED_MESSAGE:
        return u"メールが途中で終わっています（終わりの境界線がありません）。"_s;
    case GMIME_WARN_MALFORMED_MESSAGE:
        return u"メールの形が正しくありません。"_s;
    case GMIME_CRIT_INVALID_HEADER_NAME:
        return u"ヘッダのフィールドとして読めない行があります：「"_s + item + u"」"_s;
    case GMIME_CRIT_CONFLICTING_HEADER:
        return u"フィールド「"_s + item + u"」が、違う値で2回以上あります。"_s;
    case GMIME_CRIT_CONFLICTING_PARAMETER:
        return u"パラメータ「"_s + item + u"」が、違う値で2回以上あります。"_s;
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
        return u"multipart/"_s + item +
               u" なのに境界線（boundary パラメータ）がないため、パートに分けられません。"_s;
    case GMIME_WARN_INVALID_PARAMETER:
        return u"パラメータ「"_s + item + u"」が正しくありません。"_s;
    case GMIME_WARN_INVALID_ADDRESS_LIST:
        return u"アドレスの並び「"_s + item + u"」が正しくありません。"_s;
    case GMIME_CRIT_NESTING_OVERFLOW:
        return u"パートの入れ子が深すぎるため、深いところは読んでいません。"_s;
    case GMIME_WARN_PART_WITHOUT_CONTENT:
        return u"ヘッダのすぐ後に境界線があり、中身のないパートがあります。"_s;
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
        return u"ヘッダも中身もないパートがあります。"_s;
    }
    return u"GMime の警告 "_s + QString::number(int(code)) + u"：「"_s + item + u"」"_s;
}

QString readErrorText(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return u"ファイルがありません"_s;
    case EACCES:
    case EPERM:
        return u"読む権限がありません"_s;
    case EISDIR:
        return u"フォルダです"_s;
    default:
        return qt_error_string(error);
    }
}

QString tooLarge()
{
    return u"ファイルが大きすぎます（"_s + QString::number(MessageModel::largestFile >> 20) +
           u"メガバイトまで）"_s;
}

// What the checks of a transfer encoding found, as the encoded octets go by.
class EncodingCheck {
public:
    explicit EncodingCheck(GMimeContentEncoding encoding) : encoding_(encoding) {}

    void take(QByteArrayView encoded)
    {
        if (encoding_ == GMIME_CONTENT_ENCODING_BASE64)
            takeBase64(encoded);
        else if (encoding_ == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)
            takeQuoted(encoded);
    }

    QStringList notes() const
    {
        QStringList out;
        if (badBase64_ > 0)
            out.append(u"base64 に使えない文字が"_s + QString::number(badBase64_) +
                       u"個あり、読み飛ばしました。"_s);
        if (base64Length_ % 4 != 0)
            out.append(
                u"base64 の文字数が4の倍数ではありません。終わりが欠けているかもしれません。"_s);
        if (badQuoted_ > 0)
            out.append(u"quoted-printable の「=」の後に16進数2桁がないところが"_s +
                       QString::number(badQuoted_) + u"か所あります。"_s);
        return out;
    }

private:
    void takeBase64(QByteArrayView encoded)
    {
        for (char c : encoded) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '+' || c == '/' || c == '=')
                ++base64Length_;
            else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
                ++badBase64_;
        }
    }

    // RFC 2045 section 6.7: "=" is followed by two hexadecimal digits, or ends the line (a
    // soft line break, white space allowed before the line end).
    void takeQuoted(QByteArrayView encoded)
    {
        for (char c : encoded) {
            const bool hex =
                (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            const bool lineEnd = c == '\r' || c == '\n';
            switch (quoted_) {
            case Quoted::Plain:
                if (c == '=')
                    quoted_ = Quoted::AfterEquals;
                break;
            case Quoted::AfterEquals:
                if (hex)
                    quoted_ = Quoted::AfterFirstDigit;
                else if (lineEnd)
                    quoted_ = Quoted::Plain;
                else if (c == ' ' || c == '\t')
                    quoted_ = Quoted::SpaceAfterEquals;
                else
                    bad();
                break;
            case Quoted::AfterFirstDigit:
                if (hex)
                    quoted_ = Quoted::Plain;
                else
                    bad();
                break;
            case Quoted::SpaceAfterEquals:
                if (lineEnd)
                    quoted_ = Quoted::Plain;
                else if (c != ' ' && c != '\t')
                    bad();
                break;
            }
        }
    }

    enum class Quoted { Plain, AfterEquals, AfterFirstDigit, SpaceAfterEquals };
    void bad()
    {
        ++badQuoted_;
        quoted_ = Quoted::Plain;
    }

    GMimeContentEncoding encoding_;
    qint64 badBase64_ = 0;
    qint64 base64Length_ = 0;
    qint64 badQuoted_ = 0;
    Quoted quoted_ = Quoted::Plain;
};

} // namespace

struct MessageModel::Private {
    Private() = default;
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
    ~Private()
    {
        if (message)
            g_object_unref(message);
        if (parsed)
            g_object_unref(parsed);
        if (stream)
            g_object_unref(stream);
        if (options)
            g_mime_parser_options_free(options);
    }

    void parse();
    GMimeStream* parserStream();
    void addPart(GMimeObject* object, int parent, const QString& number);
    void readLeaf(GMimePart* leaf, Part& part) const;
    QList<HeaderField> fieldsOf(std::initializer_list<GMimeObject*> sources) const;
    void note(const QString& text);
    qsizetype lineAt(gint64 offset) const;
    // Undoes the transfer encoding of a leaf's body and hands the octets on in pieces until
    // take returns false; the encoded octets pass check on the way.
    bool decodeBody(GMimePart* part, EncodingCheck& check,
                    const std::function<bool(QByteArrayView)>& take) const;

    static void warning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer self);

    GByteArray* bytes = nullptr; // owned by stream
    GMimeStream* stream = nullptr;
    // What the parser reads: the stream, or its header block bounded and then the rest.
    GMimeStream* parsed = nullptr;
    std::optional<BoundedHeader> boundedHeader;
    GMimeParserOptions* options = nullptr; // objects of the message may refer to it
    GMimeMessage* message = nullptr;
    QList<GMimeObject*> objects; // by part index; the message holds them
    QString fileError;
    QList<HeaderField> headers;
    QList<Part> parts;
    QStringList notes;
    int notesLeftOut = 0;
    bool treeCut = false; // parts were left out of the tree
};

void MessageModel::Private::note(const QString& text)
{
    if (notes.size() < mostNotes)
        notes.append(text);
    else
        ++notesLeftOut;
}

qsizetype MessageModel::Private::lineAt(gint64 offset) const
{
    const QByteArrayView all(bytes->data, qsizetype(bytes->len));
    // Past a bounded header block, an offset of the parser's is that far into the body.
    if (boundedHeader && offset >= boundedHeader->block.size())
        offset += boundedHeader->bodyStart - boundedHeader->block.size();
    return all.first(qBound<qsizetype>(0, qsizetype(offset), all.size())).count('\n') + 1;
}

void MessageModel::Private::warning(gint64 offset, GMimeParserWarning code, const gchar* item,
                                    gpointer self)
{
    auto* d = static_cast<Private*>(self);
    if (d->notes.size() >= mostNotes) {
        ++d->notesLeftOut; // counted only: a line number costs a pass over the octets
        return;
    }
    QString text = warningText(code, shortened(fromRaw(item).trimmed()));
    if (offset >= 0)
        text += u"（"_s + QString::number(d->lineAt(offset)) + u"行目）"_s;
    d->note(text);
}

// A header block of millions of fields, or of one field of hundreds of megabytes, would cost
// the parser (and every view after it) memory without end: the parser reads it bounded, and
// the 原文 view still shows it all.
GMimeStream* MessageModel::Private::parserStream()
{
    boundedHeader = boundHeaderBlock(QByteArrayView(bytes->data, qsizetype(bytes->len)));
    if (!boundedHeader)
        return stream;
    parsed = g_mime_stream_cat_new();
    GMimeStream* block = g_mime_stream_mem_new_with_buffer(
        reinterpret_cast<const char*>(boundedHeader->block.constData()),
        size_t(boundedHeader->block.size()));
    GMimeStream* body = g_mime_stream_substream(stream, boundedHeader->bodyStart, -1);
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(parsed), block);
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(parsed), body);
    g_object_unref(block);
    g_object_unref(body);
    if (boundedHeader->fieldsLeftOut > 0)
        note(u"ヘッダのフィールドが多すぎるため、"_s +
             QString::number(boundedHeader->fieldsLeftOut) +
             u"個は読まずに省きました（「原文」のタブにはあります）。"_s);
    if (boundedHeader->fieldsCut > 0)
        note(u"長すぎるヘッダのフィールドが"_s + QString::number(boundedHeader->fieldsCut) +
             u"個あるため、それぞれ最初の"_s + QString::number(HeaderLimits().fieldOctets) +
             u"バイトだけを読みました。"_s);
    return parsed;
}

void MessageModel::Private::parse()
{
    initGMime();
    stream = g_mime_stream_mem_new_with_byte_array(bytes);
    options = g_mime_parser_options_new();
    // 8-bit header text names no charset: read it as the other views read raw octets.
    const char* fallback[] = {"UTF-8", "CP932", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    g_mime_parser_options_set_warning_callback(options, &Private::warning, this);

    GMimeParser* parser = g_mime_parser_new_with_stream(parserStream());
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    // The parts' bodies stay in the stream as ranges of it: nothing is copied or decoded
    // until a part is chosen.
    g_mime_parser_set_persist_stream(parser, TRUE);
    message = g_mime_parser_construct_message(parser, options);
    g_object_unref(parser);

    if (!fileError.isEmpty()) {
        // fileError says it all.
    } else if (bytes->len == 0) {
        note(u"ファイルが空です。"_s);
    } else if (!message) {
        note(u"メールとして読めませんでした。最初の行がヘッダのフィールドではありません。"_s);
    } else {
        GMimeObject* body = g_mime_message_get_mime_part(message);
        headers = fieldsOf({reinterpret_cast<GMimeObject*>(message), body});
        if (body)
            addPart(body, -1, QString());
        else
            note(u"本文がありません。"_s);
    }
    // Later reads of the message (a parameter, a header value) warn no more.
    g_mime_parser_options_set_warning_callback(options, nullptr, nullptr);
    if (notesLeftOut > 0)
        notes.append(u"ほかに"_s + QString::number(notesLeftOut) + u"件の問題があります。"_s);
}

// GMime keeps a message's Content-* fields with its body part: the fields of both, merged
// back into the order they were sent in.
QList<HeaderField>
MessageModel::Private::fieldsOf(std::initializer_list<GMimeObject*> sources) const
{
    struct Placed {
        gint64 offset;
        GMimeHeader* header;
    };
    QList<Placed> all;
    for (GMimeObject* object : sources) {
        if (!object)
            continue;
        GMimeHeaderList* list = g_mime_object_get_header_list(object);
        const int count = g_mime_header_list_get_count(list);
        for (int i = 0; i < count; ++i) {
            GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
            all.append({g_mime_header_get_offset(header), header});
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
    // A part's header of millions of fields is read as far as the message's own may be.
    all.resize(qMin(all.size(), HeaderLimits().fields));
    QList<HeaderField> fields;
    fields.reserve(all.size());
    for (const Placed& placed : all) {
        const char* name = g_mime_header_get_raw_name(placed.header);
        const char* value = g_mime_header_get_raw_value(placed.header);
        fields.append(
            readHeaderField(QByteArrayView(name ? name : ""), QByteArrayView(value ? value : "")));
    }
    return fields;
}

void MessageModel::Private::addPart(GMimeObject* object, int parent, const QString& number)
{
    const int depth = parent < 0 ? 0 : parts[parent].depth + 1;
    if (parts.size() >= mostParts || depth > deepestPart) {
        if (!treeCut)
            note(parts.size() >= mostParts
                     ? u"パートが多すぎるため、"_s + QString::number(mostParts) +
                           u"個より後は表示していません。"_s
                     : u"パートの入れ子が深すぎるため、"_s + QString::number(deepestPart) +
                           u"段より深いところは表示していません。"_s);
        treeCut = true;
        return;
    }
    Part part;
    part.parent = parent;
    part.depth = depth;
    part.number = number;
    if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
        char* mimeType = g_mime_content_type_get_mime_type(type);
        part.type = fromRaw(mimeType);
        g_free(mimeType);
    }
    part.charset = fromRaw(g_mime_object_get_content_type_parameter(object, "charset"));
    part.transferEncoding =
        fromRaw(g_mime_object_get_header(object, "Content-Transfer-Encoding")).trimmed();
    part.headers = fieldsOf({object});

    QList<GMimeObject*> children;
    if (auto* multipart = as<GMimeMultipart>(object, g_mime_multipart_get_type())) {
        part.kind = Kind::Multipart;
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            children.append(g_mime_multipart_get_part(multipart, i));
        // Read from the field: GMime makes one up for a multipart without one.
        const QString boundary = boundaryOf(object);
        if (children.isEmpty() && !boundary.isEmpty())
            part.notes.append(u"境界線「--"_s + shortened(boundary) +
                              u"」の行が本文に一度も出てこないため、パートに分けられません。"_s);
    } else if (auto* messagePart = as<GMimeMessagePart>(object, g_mime_message_part_get_type())) {
        part.kind = Kind::Message;
        if (GMimeMessage* inner = g_mime_message_part_get_message(messagePart)) {
            if (GMimeObject* body = g_mime_message_get_mime_part(inner))
                children.append(body);
        }
    } else if (auto* leaf = as<GMimePart>(object, g_mime_part_get_type())) {
        readLeaf(leaf, part);
    }
    part.children = int(children.size());

    const int index = int(parts.size());
    objects.append(object);
    parts.append(part);
    for (int i = 0; i < children.size(); ++i)
        addPart(children[i], index,
                number.isEmpty() ? QString::number(i + 1) : number + u'.' + QString::number(i + 1));
    // A container's size is what its leaves hold.
    if (children.isEmpty()) {
        for (int up = parent; up >= 0; up = parts[up].parent)
            parts[up].size += part.size;
    }
}

void MessageModel::Private::readLeaf(GMimePart* leaf, Part& part) const
{
    const QString media = part.type.section(u'/', 0, 0);
    part.kind = media.compare(u"text"_s, Qt::CaseInsensitive) == 0    ? Kind::Text
                : media.compare(u"image"_s, Qt::CaseInsensitive) == 0 ? Kind::Image
                                                                      : Kind::Other;
    part.fileName = fromUtf8(g_mime_part_get_filename(leaf));
    if (GMimeDataWrapper* content = g_mime_part_get_content(leaf))
        part.size = qMax<gint64>(0, g_mime_stream_length(g_mime_data_wrapper_get_stream(content)));
    if (!part.transferEncoding.isEmpty() &&
        g_mime_content_encoding_from_string(part.transferEncoding.toUtf8().constData()) ==
            GMIME_CONTENT_ENCODING_DEFAULT)
        part.notes.append(u"転送エンコーディング「"_s + shortened(part.transferEncoding) +
                          u"」は知らないため、そのまま表示します。"_s);
    if (part.kind == Kind::Text && !textdecoding::decode({}, part.charset.toUtf8()).known)
        part.notes.append(u"文字コード「"_s + shortened(part.charset) +
                          u"」は知らないため、UTF-8かシフトJISとして読みます。"_s);
}

bool MessageModel::Private::decodeBody(GMimePart* part, EncodingCheck& check,
                                       const std::function<bool(QByteArrayView)>& take) const
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return true;
    GMimeStream* body = g_mime_data_wrapper_get_stream(content);
    if (!body || g_mime_stream_reset(body) != 0)
        return true;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, g_mime_data_wrapper_get_encoding(content));
    QByteArray in(qsizetype(readPiece), Qt::Uninitialized);
    QByteArray out;
    for (;;) {
        const ssize_t n = g_mime_stream_read(body, in.data(), readPiece);
        const bool last = n <= 0;
        const size_t length = last ? 0 : size_t(n);
        check.take(QByteArrayView(in.constData(), qsizetype(length)));
        out.resize(qsizetype(g_mime_encoding_outlen(&state, length)));
        const size_t decoded =
            last ? g_mime_encoding_flush(&state, in.constData(), 0, out.data())
                 : g_mime_encoding_step(&state, in.constData(), length, out.data());
        if (decoded > 0 && !take(QByteArrayView(out.constData(), qsizetype(decoded))))
            return false;
        if (last)
            return true;
    }
}

MessageModel::MessageModel() : d_(std::make_unique<Private>()) {}

MessageModel::MessageModel(QByteArrayView octets) : MessageModel()
{
    d_->bytes = g_byte_array_new();
    if (octets.size() > largestFile)
        d_->fileError = tooLarge();
    else
        g_byte_array_append(d_->bytes, reinterpret_cast<const guint8*>(octets.data()),
                            guint(octets.size()));
    d_->parse();
}

MessageModel MessageModel::fromFile(const QString& path)
{
    MessageModel model;
    Private& d = *model.d_;
    d.bytes = g_byte_array_new();
    // Not blocking: a FIFO put in the file's place must not hang the window.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        d.fileError = readErrorText(errno);
    } else if (S_ISDIR(info.st_mode)) {
        d.fileError = readErrorText(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        d.fileError = u"普通のファイルではありません"_s;
    } else if (info.st_size > largestFile) {
        d.fileError = tooLarge();
    } else {
        g_byte_array_set_size(d.bytes, guint(info.st_size));
        qint64 got = 0;
        while (got < qint64(info.st_size)) {
            const ssize_t n = ::read(fd, d.bytes->data + got, size_t(info.st_size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                d.fileError = readErrorText(errno);
                break;
            }
            if (n == 0)
                break; // the file got shorter meanwhile: what was there is the message
            got += n;
        }
        g_byte_array_set_size(d.bytes, guint(got));
    }
    if (fd >= 0)
        ::close(fd);
    if (!d.fileError.isEmpty())
        g_byte_array_set_size(d.bytes, 0);
    d.parse();
    return model;
}

MessageModel::~MessageModel() = default;
MessageModel::MessageModel(MessageModel&& other) noexcept = default;
MessageModel& MessageModel::operator=(MessageModel&& other) noexcept = default;

QString MessageModel::fileError() const
{
    return d_->fileError;
}

QByteArrayView MessageModel::octets() const
{
    return {reinterpret_cast<const char*>(d_->bytes->data), qsizetype(d_->bytes->len)};
}

const QList<HeaderField>& MessageModel::headers() const
{
    return d_->headers;
}

const QList<MessageModel::Part>& MessageModel::parts() const
{
    return d_->parts;
}

const QStringList& MessageModel::notes() const
{
    return d_->notes;
}

MessageModel::Content MessageModel::content(int index, const Limits& limits) const
{
    Content out;
    if (index < 0 || index >= d_->parts.size())
        return out;
    const Part& part = d_->parts[index];
    GMimeObject* object = d_->objects[index];

    if (auto* multipart = as<GMimeMultipart>(object, g_mime_multipart_get_type())) {
        const QString boundary = boundaryOf(object);
        out.text = u"境界線（boundary）："_s + (boundary.isEmpty() ? u"なし"_s : boundary) +
                   u"\nパート："_s + QString::number(part.children) + u"個\n"_s;
        const auto addText = [&out, &limits](const QString& title, const char* text) {
            if (!text || !*text)
                return;
            const QByteArrayView octets(text);
            out.cut = out.cut || octets.size() > limits.text;
            out.text +=
                u'\n' + title + u'\n' +
                textdecoding::readEightBit(octets.first(qMin<qint64>(octets.size(), limits.text))) +
                u'\n';
        };
        addText(u"前置き（最初の境界線より前の文。どのパートにも入りません）："_s,
                g_mime_multipart_get_prologue(multipart));
        addText(u"後書き（終わりの境界線より後の文）："_s,
                g_mime_multipart_get_epilogue(multipart));
        return out;
    }
    if (auto* messagePart = as<GMimeMessagePart>(object, g_mime_message_part_get_type())) {
        GMimeMessage* inner = g_mime_message_part_get_message(messagePart);
        out.text = u"中に入っているメールのヘッダ：\n\n"_s;
        if (inner)
            out.text += renderHeaders(d_->fieldsOf(
                {reinterpret_cast<GMimeObject*>(inner), g_mime_message_get_mime_part(inner)}));
        return out;
    }
    auto* leaf = as<GMimePart>(object, g_mime_part_get_type());
    if (!leaf)
        return out;

    GMimeDataWrapper* wrapper = g_mime_part_get_content(leaf);
    EncodingCheck check(wrapper ? g_mime_data_wrapper_get_encoding(wrapper)
                                : GMIME_CONTENT_ENCODING_DEFAULT);
    const qint64 keep = part.kind == Kind::Text    ? limits.text
                        : part.kind == Kind::Image ? limits.image
                                                   : 0;
    QByteArray kept;
    d_->decodeBody(leaf, check, [&](QByteArrayView piece) {
        out.decodedSize += piece.size();
        if (kept.size() < keep)
            kept.append(piece.first(qMin<qint64>(piece.size(), keep - kept.size())));
        return true; // the whole body is read for its decoded size
    });
    out.cut = part.kind != Kind::Other && out.decodedSize > kept.size();
    out.notes = check.notes();

    if (part.kind == Kind::Text) {
        const textdecoding::Decoded text =
            textdecoding::decode(kept, part.charset.toUtf8(), !out.cut);
        // CR LF is the line end of mail; any other control is shown, not obeyed.
        QStringList lines = QString(text.text).replace(u"\r\n"_s, u"\n"_s).split(u'\n');
        for (QString& line : lines)
            line = textdecoding::showControls(line);
        out.text = lines.join(u'\n');
        if (!text.known)
            out.notes.append(u"文字コード「"_s + shortened(part.charset) +
                             u"」は知らないため、UTF-8かシフトJISとして読みました。"_s);
        else if (text.errors)
            out.notes.append(
                u"文字コード "_s +
                (part.charset.isEmpty() ? u"US-ASCII（指定なし）"_s : shortened(part.charset)) +
                u" として読めないオクテットがあります（�で示しました）。"_s);
    } else if (part.kind == Kind::Image && !out.cut) {
        out.image = kept;
    }
    if (out.cut)
        out.notes.append(part.kind == Kind::Image
                             ? u"画像が大きすぎるため表示しません（"_s +
                                   QString::number(limits.image) + u"バイトまで）。"_s
                             : u"大きいため、最初の"_s + QString::number(kept.size()) +
                                   u"バイトだけ表示しています。"_s);
    return out;
}

bool MessageModel::save(int index, MessageSink& sink) const
{
    if (index < 0 || index >= d_->parts.size())
        return false;
    auto* leaf = as<GMimePart>(d_->objects[index], g_mime_part_get_type());
    if (!leaf)
        return false;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(leaf);
    EncodingCheck check(wrapper ? g_mime_data_wrapper_get_encoding(wrapper)
                                : GMIME_CONTENT_ENCODING_DEFAULT);
    // An empty first append makes the file even for an empty part.
    return sink.append({}) && d_->decodeBody(leaf, check, [&sink](QByteArrayView piece) {
        return sink.append(piece);
    });
}
