#include "session/Session.h"

#include "session/Comments.h"

#include "common/Cp932.h"
#include "common/MessageBoxes.h"
#include "common/MessageViewer.h"
#include "common/ShellOpener.h"

#include "protocol/MessageEntry.h"
#include "protocol/StatReply.h"

#include "mailbox/FileSink.h"

#include <limits>

using namespace Qt::StringLiterals;

// The message list and retrieval branches of the dispatcher, and the RETR button.

namespace {

// The commands that address the selected message, in the order they are switched.
void setMessageButtons(SessionView& view, bool enabled)
{
    for (CommandButton button :
         {CommandButton::ComRetr, CommandButton::ComUidl, CommandButton::ComTop,
          CommandButton::ComDele, CommandButton::ComList2})
        view.setButtonEnabled(button, enabled);
}

// A server may send more than it listed (RFC 1939 sizes may differ a little, e.g. in line
// ends), but not without end: beyond twice the listed size and a megabyte the rest is read
// and dropped, so that no server can fill the disk.
qint64 storedLimit(qint64 listed)
{
    constexpr qint64 slack = 1024 * 1024;
    const qint64 size = qMax<qint64>(listed, 0);
    if (size > (std::numeric_limits<qint64>::max() - slack) / 2)
        return std::numeric_limits<qint64>::max();
    return 2 * size + slack;
}

} // namespace

// ---- RETR button --------------------------------------------------------------------

void Session::ComRetrClick()
{
    const QString entry = view_.selectedMessageEntry();
    // Without a message to ask for there is nothing to fetch, and the last file stays.
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return;
    // A message still arriving would be written into the file deleted below: it is read
    // to its end and dropped, and this one is asked for after it.
    EndRetrieval();

    vars_.MailFilePath = programDir_ + (view_.OptTxt() ? u"/tmp.txt"_s : u"/tmp.eml"_s);
    removeWithoutWaiting(vars_.MailFilePath);

    // A size we cannot read leaves the last one.
    if (const std::optional<qint64> size = messageEntrySize(entry))
        vars_.MailSize = *size;

    vars_.RetrDone = false;
    vars_.RecvTotal = 0;

    if (vars_.MailSize > 100000 &&
        !boxes_.askOkCancel(QString::number(vars_.MailSize / 1000) +
                            u"キロバイトのメールを閲覧しようとしています。よろしいですか？"_s))
        return;

    vars_.MailNo = *number;
    Request request =
        commandRequest(CommandId::Retr, "RETR " + QByteArray::number(vars_.MailNo) + "\r\n");
    request.number = vars_.MailNo;
    request.retrievalPath = vars_.MailFilePath;
    request.retrievalLimit = storedLimit(vars_.MailSize);
    Submit(std::move(request));
}

// ---- LIST reply ("LIST" for its first chunk, "NEXTL" for the others) ----------------

ReplyEnd Session::ListReply(const ReplyPortion& p)
{
    const ReplyEnd end = listChunk(p);
    if (!p.complete || !view_.CheckHelp())
        return end;
    Comment(comment::listing());
    return ReplyEnd::Finish;
}

ReplyEnd Session::listChunk(const ReplyPortion& p)
{
    const QByteArray& chunk = p.bytes;
    const bool firstChunk = vars_.SessionState == SessionTag::List;
    ShowReply(p);

    if (firstChunk) {
        if (chunk == ".\r\n")
            return ReplyEnd::ReturnAtOnce;
        if (vars_.MailCount < 1)
            return ReplyEnd::Finish;
        listParser_.start();
    }

    ListParser::Step step = listParser_.feed(chunk);
    const bool entries = !step.entries.isEmpty();
    // The tag stays "LIST" only when the whole listing came in this one chunk.
    if (firstChunk && !(step.finished && entries))
        setState(SessionTag::NextL);
    if (step.statusLineDone)
        view_.clearMessageList();

    if (step.finished && listParser_.entryCount() == 0) {
        // An empty mailbox (RFC 1939 section 5), however its reply was cut: nothing to
        // address.
        view_.scrollTranscriptToEnd();
        setMessageButtons(view_, false);
        return ReplyEnd::ReturnAtOnce;
    }
    if (!firstChunk && chunk == ".\r\n")
        return ReplyEnd::ReturnAtOnce;

    // One batch per chunk: a listing of thousands of messages must not repaint per line.
    if (entries)
        view_.addMessageEntries(step.entries);
    listParser_.recycle(std::move(step.entries));
    const bool endActions =
        firstChunk ? entries : (entries || step.finished) && !step.lineUnfinished;
    if (!endActions)
        return ReplyEnd::ReturnAtOnce; // status line alone, or a line still unfinished
    view_.selectFirstMessage();
    setMessageButtons(view_, true);
    return ReplyEnd::Finish;
}

// ---- RETR reply ("RETR" for its first chunk, "NEXTR" for the others) ----------------

ReplyEnd Session::RetrReply(const ReplyPortion& p)
{
    const RetrievalWriter::Step& step = p.retrieval;
    const RetrievalWriter& retrieval = reader_.retrieval();
    const bool firstChunk = vars_.SessionState == SessionTag::Retr;
    // A retrieval no longer wanted is read to its end and dropped.
    if (retrieval.isAbandoned())
        return ReplyEnd::Finish;
    if (!step.errorText.isEmpty() && retrieval.overLimit())
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"一覧では"_s + QString::number(vars_.MailSize) + u"バイトのメールに、"_s +
                        QString::number(step.totalOctets) +
                        u"バイトを超えるデータが届いたため、保存を中止しました。\n"
                        u"このメールの残りは受信して破棄します。"_s);
    else if (!step.errorText.isEmpty())
        boxes_.show(MessageBoxes::Icon::Error,
                    u"メールをファイル「"_s + retrieval.path() + u"」に保存できませんでした。\n"_s +
                        step.errorText + u"\nこのメールの残りは受信して破棄します。"_s);
    vars_.RecvTotal = step.totalOctets;

    if (step.finished) {
        vars_.RetrDone = true;
        EndRetrieval();
        // LIST's size is the message's exact size (RFC 1939 section 5); the message ends at
        // its "." line all the same, whatever LIST said. One cut short has had its box.
        if (vars_.MailSize > 0 && step.totalOctets != vars_.MailSize && !retrieval.hasFailed())
            Comment(comment::sizeDiffers(vars_.MailSize, step.totalOctets));
        // A file that could not be written whole is not handed on as if it were the mail,
        // nor is whatever was put in its place meanwhile.
        if (!retrieval.hasFailed() && !retrieval.fileIntact())
            boxes_.show(MessageBoxes::Icon::Warning,
                        u"受信中にファイル「"_s + retrieval.path() +
                            u"」が別のものに置き換えられたため、開きません"_s);
        else if (!retrieval.hasFailed())
            retrieved(p);
        return ReplyEnd::Finish;
    }
    if (firstChunk)
        setState(SessionTag::NextR);
    else
        ShowProgress();
    // The message is not shown: the transcript has nothing new to scroll to.
    return ReplyEnd::ReturnAtOnce;
}

void Session::ShowProgress()
{
    if (progressPaced_) {
        progressDue_ = true;
        return;
    }
    view_.setWindowTitle(QString::number(vars_.RecvTotal) + u" / "_s +
                         QString::number(vars_.MailSize) + u" 受信完了"_s);
    progressShown_ = true;
    progressPaced_ = true;
    progressDue_ = false;
    progressAlarm_.set(ProgressIntervalMs, [this] {
        progressPaced_ = false;
        if (progressDue_)
            ShowProgress();
    });
}

void Session::retrieved(const ReplyPortion& p)
{
    const RetrievalWriter& retrieval = reader_.retrieval();
    const QString statusLine = cp932::decode(retrieval.replyLine());
    const std::optional<qint64> announced = parseStatCount(retrieval.replyLine()); // "+OK n octets"
    const QString shownPath = shownDir_.isEmpty()
                                  ? retrieval.path()
                                  : shownDir_ + retrieval.path().mid(programDir_.size());
    Comment(comment::retrieved(statusLine, shownPath, p.replyOctets, p.retrieval.totalOctets,
                               announced));
    view_.scrollTranscriptToEnd();
    ShowRetrieved(retrieval.path());
}

void Session::ShowRetrieved(const QString& path)
{
    if (viewer_ && view_.OpenInWindow()) {
        viewer_->show(path);
        return;
    }
    const auto notOpened = [this, path] {
        const QString saved = u"メールはファイル「"_s + path +
                              u"」に保存しましたが、開くアプリケーションを起動できませんでした。"_s;
        if (!viewer_) {
            boxes_.show(MessageBoxes::Icon::Warning, saved);
            return;
        }
        // A desktop with nothing for the file (or no desktop at all) still lets the mail be
        // read.
        if (boxes_.askOkCancel(saved + u"\nこの画面で開きますか？"_s))
            viewer_->show(path);
    };
    // Also when the opener started says later that it failed.
    if (!opener_.open(path, notOpened))
        notOpened();
}

void Session::EndRetrieval()
{
    reader_.abandonRetrieval();
    progressAlarm_.cancel();
    progressPaced_ = false;
    progressDue_ = false;
    if (progressShown_)
        view_.setWindowTitle(defaultWindowTitle());
    progressShown_ = false;
}
