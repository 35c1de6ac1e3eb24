#include "session/Session.h"

#include "protocol/Apop.h"
#include "protocol/StatReply.h"
#include "session/Comments.h"

#include <utility>

using namespace Qt::StringLiterals;

// What each reply does, one handler per command of the table (Commands.cpp). The reader has
// said whose bytes these are; Dispatch finds the handler through the reply's owner.

namespace {

const QString crlf = u"\r\n"_s;

// A typed command whose reply goes on over many lines is shown as it comes, never taken
// into the message list or a file.
bool shownAsTyped(const Request& request)
{
    return request.typed && request.multiLine;
}

// The first line ends with LF alone, where RFC 1939 section 3 has CR LF.
bool endsWithBareLf(const QByteArray& bytes)
{
    const qsizetype lf = bytes.indexOf('\n');
    return lf == 0 || (lf > 0 && bytes.at(lf - 1) != '\r');
}

} // namespace

void Session::Dispatch(const ReplyPortion& p)
{
    if (!p.owner) {
        ShowUnowned(p);
        return;
    }
    NoticeLeftOut(p.leftOut);
    // Its last octets are here: once they are shown, a line says what pieces it came in.
    if (p.complete) {
        replyEndsAt_ = p.start + p.bytes.size();
        piecesNote_ = p.replyPieces == 1 ? comment::onePiece(p.replyOctets)
                                         : comment::pieces(p.replyPieces, p.replyOctets);
    }
    if (p.error) {
        ErrorReply(p);
        return;
    }
    const Request& request = *p.owner;
    // The reply read now answers the oldest command still owed.
    if (p.first)
        setState(shownAsTyped(request) ? SessionTag::Typed : request.command->tag);
    const ReplyEnd end =
        shownAsTyped(request) ? TypedReply(p) : (this->*request.command->handle)(p);
    if (p.first)
        replyBareLf_ = endsWithBareLf(p.bytes);
    // Once it is complete: a comment in its middle would cut the lines shown.
    if (p.complete && std::exchange(replyBareLf_, false))
        Comment(comment::bareLf());
    else if (p.complete && p.oddEnd)
        Comment(comment::oddEnd());
    if (request.command->id == CommandId::UidlAll || request.command->id == CommandId::UidlOne)
        noteUniqueIds(p);
    NotePieces(); // a handler that showed the reply only in part, or not at all
    if (end == ReplyEnd::Finish)
        view_.scrollTranscriptToEnd();
    if (p.complete)
        ShowCommandAvailability();
}

void Session::noteUniqueIds(const ReplyPortion& p)
{
    if (p.first)
        uniqueIds_.startReply(p.owner->multiLine);
    uniqueIds_.feed(p.bytes);
    if (!p.complete)
        return;
    const UniqueIds::Faults& faults = uniqueIds_.faults();
    if (faults.duplicates > 0)
        Comment(comment::uniqueIdRepeated(faults.duplicate, faults.original, faults.duplicates));
    if (faults.malformed > 0)
        Comment(comment::uniqueIdMalformed(faults.malformedNumber, faults.malformedLength,
                                           faults.malformed));
}

void Session::ErrorReply(const ReplyPortion& p)
{
    ShowReceived(p.bytes, p.start, crlf);
    view_.scrollTranscriptToEnd();
    if (vars_.LoggedIn)
        view_.setButtonEnabled(CommandButton::ComConnect, true);
    if (!p.owner)
        return;
    saslContinues_ = false;
    if (std::exchange(sasl_, std::nullopt))
        ShowCommandAvailability(); // the menu's AUTH may be chosen again
    if (p.owner->command->id == CommandId::Stls && security_ == Security::Stls)
        StlsRefused(p);
    // A server without CAPA (before RFC 2449) lists no extension, so no mechanism of AUTH.
    if (p.owner->command->id == CommandId::Capa) {
        saslOffered_.emplace();
        ShowCommandAvailability();
    }
}

void Session::StlsRefused(const ReplyPortion& p)
{
    // The connection stays open for what needs no login (CAPA, QUIT); the rule on
    // credentials keeps USER, PASS, APOP and AUTH from going out.
    Comment(comment::stlsRefused());
    view_.scrollTranscriptToEnd();
    ShowCommandAvailability();
    boxes_.show(
        MessageBoxes::Icon::Warning,
        u"このアカウントは暗号化（STLS）を求めていますが、サーバが暗号化を始められません"
        "でした。\nサーバの応答: "_s +
            cp932::decode(p.bytes).trimmed() +
            u"\n\nこのままではユーザ名とパスワードが暗号化されずに流れるため、ログインは"
            "しません。接続はログインしないまま開いています（「QUIT」で切断できます）。\n"
            "続けるには、STLSかSSL/TLSに対応したサーバを使うか、危険を承知のうえで"
            "「接続」メニューの「暗号化」を「なし」にしてから「開始」を押し直してください。"_s);
}

void Session::ShowUnowned(const ReplyPortion& p)
{
    NoticeLeftOut(p.leftOut);
    if (p.error) {
        ErrorReply(p);
        return;
    }
    // Before the first start nothing was ever asked, and nothing is shown.
    if (vars_.SessionState != SessionTag::None) {
        ShowReceived(p.bytes, p.start, p.bytes.endsWith('\n') ? QString() : crlf);
        Notice(comment::unasked());
    }
    view_.scrollTranscriptToEnd();
}

ReplyEnd Session::GreetingReply(const ReplyPortion& p)
{
    ShowReply(p);
    apopTimestamp_ = apopTimestamp(p.bytes);
    view_.setButtonEnabled(CommandButton::ComQuit, true);
    view_.setButtonEnabled(CommandButton::ComUser, true);
    ShowCommandAvailability();
    if (security_ == Security::Stls)
        ComStlsClick(); // the login follows once the connection is encrypted
    else if (vars_.AutoMode)
        ComUserClick();
    return ReplyEnd::Finish;
}

ReplyEnd Session::UserReply(const ReplyPortion& p)
{
    ShowReply(p);
    view_.setButtonEnabled(CommandButton::ComPass, true);
    if (vars_.AutoMode)
        ComPassClick();
    return ReplyEnd::Finish;
}

ReplyEnd Session::PassReply(const ReplyPortion& p)
{
    ShowReply(p);
    Comment(comment::loggedIn());
    view_.setButtonEnabled(CommandButton::ComStat, true);
    view_.setButtonEnabled(CommandButton::ComNoop, true);
    view_.setButtonEnabled(CommandButton::ComRset, true);
    vars_.LoggedIn = true;
    ShowConnectionState();
    ShowCommandAvailability();
    if (vars_.AutoMode)
        ComStatClick();
    return ReplyEnd::Finish;
}

ReplyEnd Session::AuthReply(const ReplyPortion& p)
{
    // "+ " and a challenge: the exchange goes on (RFC 5034 section 4); "+OK": logged in.
    saslContinues_ = p.bytes.startsWith('+') && !p.bytes.startsWith("+OK");
    if (!saslContinues_)
        return PassReply(p);
    ShowReply(p);
    Comment(comment::saslChallenge());
    return ReplyEnd::Finish;
}

ReplyEnd Session::SaslReply(const ReplyPortion& p)
{
    if (!p.bytes.startsWith('+') || p.bytes.startsWith("+OK") || !sasl_) {
        // SCRAM's server proves itself before "+OK"; one that did not is said to have not.
        const bool unproved =
            sasl_ && sasl_->mechanism() == SaslMechanism::ScramSha256 && !sasl_->serverVerified();
        sasl_.reset();
        const ReplyEnd end = PassReply(p);
        if (unproved)
            Comment(comment::scramServerUnproved());
        return end;
    }
    ShowReply(p);
    // "+ " and the challenge in base64; "+" alone as some servers write an empty one.
    const QByteArray text = p.bytes.mid(1).trimmed();
    const auto challenge =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!challenge) {
        CancelSasl(comment::saslNotBase64());
        return ReplyEnd::Finish;
    }
    SaslClient& sasl = *sasl_;
    const SaslMechanism mechanism = sasl.mechanism();
    Comment(comment::saslChallenge(mechanism, *challenge));
    const SaslClient::Step step = sasl.answer(*challenge);
    if (step.fault != SaslClient::Fault::None) {
        CancelSasl(comment::saslFault(step.fault, sasl.scramIterations()));
        return ReplyEnd::Finish;
    }
    if (sasl.serverVerified())
        Comment(comment::scramServerProved());
    else
        Comment(comment::saslResponse(mechanism, step.response, sasl.lastAnswerSendsPassword(),
                                      view_.PasswordMasked()));
    SubmitSasl(step.response.isEmpty() ? QByteArray() : step.response.toBase64(),
               sasl.lastAnswerSendsPassword());
    return ReplyEnd::Finish;
}

ReplyEnd Session::StatReply(const ReplyPortion& p)
{
    ShowReply(p);
    const std::optional<qint64> count = parseStatCount(p.bytes);
    vars_.MailCount = count.value_or(0);
    // A count we cannot read says nothing about the mailbox: no comment, and above all no
    // automatic logout.
    if (count && view_.CheckHelp()) {
        if (vars_.MailCount > 0) {
            Comment(comment::newMessages(vars_.MailCount));
        } else if (vars_.AutoMode) {
            Comment(comment::noNewMailLoggingOut());
            ComQuitClick();
            return ReplyEnd::Finish;
        }
    }
    view_.setButtonEnabled(CommandButton::ComStat, true);
    view_.setButtonEnabled(CommandButton::ComList, true);
    return ReplyEnd::Finish;
}

ReplyEnd Session::DeleReply(const ReplyPortion& p)
{
    ShowReply(p);
    Comment(comment::marked(p.owner->number));
    setMarkedForDeletion(markedForDeletion_ + 1);
    return ReplyEnd::Finish;
}

ReplyEnd Session::RsetReply(const ReplyPortion& p)
{
    ShowReply(p);
    Comment(comment::unmarked());
    setMarkedForDeletion(0);
    return ReplyEnd::Finish;
}

ReplyEnd Session::ShownReply(const ReplyPortion& p)
{
    // Multi-line replies (TOP, RFC 1939 section 7) are shown piece by piece.
    ShowReply(p);
    return ReplyEnd::Finish;
}

ReplyEnd Session::QuitReply(const ReplyPortion& p)
{
    ShowReceived(p.bytes, p.start, crlf);
    if (updating_ && markedForDeletion_ > 0)
        Comment(comment::removedAtQuit(markedForDeletion_));
    // The server has answered QUIT and closes its side too (RFC 1939 section 6).
    winsock_.Close();
    ForgetReplies();
    return ReplyEnd::Finish;
}

ReplyEnd Session::CapaReply(const ReplyPortion& p)
{
    ShowReply(p);
    if (p.first)
        capaReply_.clear();
    capaReply_ += p.bytes.first(qMin(p.bytes.size(), CapaReadLimit - capaReply_.size()));
    if (p.complete) {
        saslOffered_ = saslCapability(std::exchange(capaReply_, {}));
        Comment(comment::capabilities());
    }
    return ReplyEnd::Finish;
}

ReplyEnd Session::StlsReply(const ReplyPortion& p)
{
    ShowReply(p);
    Comment(comment::stlsAccepted());
    reader_.startHandshake(); // nothing more goes out until the handshake is done
    winsock_.StartTls();
    return ReplyEnd::Finish;
}

ReplyEnd Session::TypedReply(const ReplyPortion& p)
{
    if (p.first) {
        typedShown_ = 0;
        typedLeftOut_ = 0;
        typedEndsLine_ = true;
    }
    // A long reply (a whole message by RETR) shows only in part: the rest is counted.
    const qsizetype room = qMax<qsizetype>(0, TypedShownLimit - typedShown_);
    const qsizetype shown = qMin(room, p.bytes.size());
    if (shown > 0) {
        ShowReceived(p.bytes.first(shown), p.start);
        typedEndsLine_ = p.bytes.at(shown - 1) == '\n';
    }
    typedShown_ += shown;
    typedLeftOut_ += p.bytes.size() - shown;
    if (p.complete && typedLeftOut_ > 0) {
        if (!typedEndsLine_)
            view_.appendTranscript(crlf);
        Notice(comment::longReplyLeftOut(typedLeftOut_));
        replyDecoder_.reset();
    }
    if (p.complete && p.owner->command->id == CommandId::Unknown)
        Comment(comment::unknownVerb(cp932::decode(p.owner->bytes).section(u' ', 0, 0).trimmed()));
    // A piece beyond what shows adds nothing to scroll to.
    return shown > 0 || p.complete ? ReplyEnd::Finish : ReplyEnd::ReturnAtOnce;
}

// ---- The transcript -----------------------------------------------------------------

void Session::ShowReply(const ReplyPortion& p)
{
    if (p.first)
        shownLine_ = shownLineLeftOut_ = 0;
    const QByteArray& bytes = p.bytes;
    qsizetype shownTo = 0; // bytes before it are shown, or left out
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        const qsizetype textEnd = lf < 0 ? end : lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        const qint64 room = qMax<qint64>(0, LineBuffer::Kept - shownLine_);
        if (textEnd - at > room) {
            ShowReceived(bytes.sliced(shownTo, at + room - shownTo), p.start + shownTo);
            shownLineLeftOut_ += textEnd - at - room;
            shownTo = textEnd;
        }
        shownLine_ += textEnd - at;
        if (lf >= 0) {
            if (shownLineLeftOut_ > 0) {
                ShowReceived(bytes.sliced(shownTo, end - shownTo), p.start + shownTo);
                shownTo = end;
                Notice(comment::lineCutShort(std::exchange(shownLineLeftOut_, 0)));
            }
            shownLine_ = 0;
        }
        at = end;
    }
    // Nearly always the whole portion, shown as it came.
    if (shownTo == 0)
        ShowReceived(bytes, p.start);
    else if (shownTo < bytes.size())
        ShowReceived(bytes.sliced(shownTo), p.start + shownTo);
}

void Session::ShowReceived(const QByteArray& bytes, qint64 from, const QString& after)
{
    // Cut where the pieces meet, so that the view can mark it.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ReplyReader::Piece* piece = reader_.pieceAt(from + done);
        const qsizetype size =
            piece ? qsizetype(std::min<qint64>(bytes.size() - done,
                                               piece->start + piece->octets - from - done))
                  : bytes.size() - done;
        view_.appendReceived(replyDecoder_.decode(bytes.sliced(done, size)),
                             piece ? piece->number : 0, piece ? piece->octets : 0);
        done += size;
    }
    if (!after.isEmpty())
        view_.appendTranscript(after);
    if (from + bytes.size() == replyEndsAt_)
        NotePieces();
}

void Session::NotePieces()
{
    if (std::exchange(replyEndsAt_, -1) < 0)
        return;
    const QString note = std::exchange(piecesNote_, {});
    if (view_.PiecesShown())
        Notice(note);
}

void Session::FlushUnfinishedLine()
{
    if (const std::optional<ReplyPortion> line = reader_.takeUnfinishedLine()) {
        ShowReceived(line->bytes, line->start);
        NoticeLeftOut(line->leftOut);
    }
}

void Session::Comment(const QString& text)
{
    if (view_.CheckHelp())
        Notice(text);
}

void Session::Notice(const QString& text)
{
    view_.appendTranscript(text + crlf);
}

void Session::NoticeLeftOut(qint64 octets)
{
    if (octets > 0)
        Notice(comment::lineLeftOut(octets));
}
