#include "session/Session.h"

#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/ShellOpener.h"

#include <QFile>

// The message list and retrieval branches of the dispatcher, and the RETR button.

namespace {

const QString windowTitle = QStringLiteral("Quillon ～Orvanta～");

// The commands that address the selected message, in the order they are switched.
void setMessageButtons(SessionView& view, bool enabled)
{
    for (CommandButton button :
         {CommandButton::ComRetr, CommandButton::ComUidl, CommandButton::ComTop,
          CommandButton::ComDele, CommandButton::ComList2})
        view.setButtonEnabled(button, enabled);
}

} // namespace

// ---- RETR button --------------------------------------------------------------------

void Session::ComRetrClick()
{
    EventGate::Scope scope(gate_);
    const QString entry = view_.selectedMessageEntry();
    // Without a message to ask for there is nothing to fetch, and the last file stays.
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return;
    // A message still arriving would be written into the file deleted below.
    EndRetrieval();

    vars_.MailFilePath =
        programDir_ + (view_.OptTxt() ? QStringLiteral("/tmp.txt") : QStringLiteral("/tmp.eml"));
    QFile::remove(vars_.MailFilePath);

    // The entry is "number blank size"; a size we cannot read leaves the last one.
    const qsizetype blank = entry.indexOf(u' ', 1);
    bool ok = false;
    const qint64 size = QStringView(entry).sliced(blank < 0 ? 0 : blank + 1).toLongLong(&ok);
    if (ok)
        vars_.MailSize = size;

    vars_.RetrDone = false;
    vars_.RecvTotal = 0;

    if (vars_.MailSize > 100000 &&
        !boxes_.askOkCancel(
            QString::number(vars_.MailSize / 1000) +
            QStringLiteral("キロバイトのメールを閲覧しようとしています。よろしいですか？")))
        return;

    vars_.MailNo = *number;
    vars_.SendText = "RETR " + QByteArray::number(vars_.MailNo) + "\r\n";
    // Like every other command, one that was not sent sets no tag.
    if (!SendCommandOrWarn())
        return;
    vars_.SessionState = QStringLiteral("RETR");
    retrievalWriter_.start(vars_.MailFilePath);
}

// ---- LIST reply ("LIST" for its first chunk, "NEXTL" for the others) ----------------

Session::BranchEnd Session::ListBranch(const QByteArray& chunk)
{
    const bool firstChunk = vars_.SessionState == QLatin1String("LIST");
    view_.appendTranscript(ReplyText(chunk));

    if (firstChunk) {
        if (chunk == ".\r\n")
            return BranchEnd::ReturnAtOnce;
        if (vars_.MailCount < 1)
            return BranchEnd::Finish;
        listParser_.start();
    }

    const ListParser::Step step = listParser_.feed(chunk);
    if (step.errorReply) {
        // "-ERR" cut before its fourth octet: handled as a whole one is, so the list and
        // the per-message buttons stay as they were.
        vars_.SessionState = QStringLiteral("LIST");
        view_.appendTranscript(QStringLiteral("\r\n"));
        AfterErrorReply();
        return BranchEnd::ReturnAtOnce;
    }
    // The tag stays "LIST" only when the whole listing came in this one chunk.
    if (firstChunk && !(step.finished && !step.entries.isEmpty()))
        vars_.SessionState = QStringLiteral("NEXTL");
    if (step.statusLineDone)
        view_.clearMessageList();

    if (step.finished && listParser_.entryCount() == 0) {
        // An empty mailbox (RFC 1939 section 5), however its reply was cut: nothing to
        // address.
        view_.scrollTranscriptToEnd();
        setMessageButtons(view_, false);
        return BranchEnd::ReturnAtOnce;
    }
    if (!firstChunk && chunk == ".\r\n")
        return BranchEnd::ReturnAtOnce;

    // One batch per chunk: a listing of thousands of messages must not repaint per line.
    if (!step.entries.isEmpty())
        view_.addMessageEntries(step.entries);
    const bool endActions =
        firstChunk ? !step.entries.isEmpty()
                   : (!step.entries.isEmpty() || step.finished) && !step.lineUnfinished;
    if (!endActions)
        return BranchEnd::ReturnAtOnce; // status line alone, or a line still unfinished
    view_.selectFirstMessage();
    setMessageButtons(view_, true);
    return BranchEnd::Finish;
}

// ---- RETR reply ("RETR" for its first chunk, "NEXTR" for the others) ----------------

Session::BranchEnd Session::RetrBranch(const QByteArray& chunk)
{
    const bool firstChunk = vars_.SessionState == QLatin1String("RETR");
    // Bytes after the end of the message belong to no reply we asked for.
    if (!retrievalWriter_.isReceiving())
        return BranchEnd::Finish;

    const RetrievalWriter::Step step = retrievalWriter_.feed(chunk);
    if (step.errorReply) {
        // "-ERR" cut before its fourth octet: handled as a whole one is.
        vars_.SessionState = QStringLiteral("RETR");
        view_.appendTranscript(ReplyText(retrievalWriter_.replyLine()) +
                               QStringLiteral("\r\n\r\n"));
        AfterErrorReply();
        return BranchEnd::ReturnAtOnce;
    }
    if (!step.errorText.isEmpty())
        boxes_.show(MessageBoxes::Icon::Error,
                    QStringLiteral("メールをファイル「") + retrievalWriter_.path() +
                        QStringLiteral("」に保存できませんでした。\n") + step.errorText +
                        QStringLiteral("\nこのメールの残りは受信して破棄します。"));
    vars_.RecvTotal = step.totalOctets;

    if (step.finished) {
        vars_.RetrDone = true;
        EndRetrieval();
        // A file that could not be written whole is not handed on as if it were the mail.
        if (!retrievalWriter_.hasFailed())
            opener_.open(retrievalWriter_.path());
        return BranchEnd::Finish;
    }
    if (firstChunk) {
        vars_.SessionState = QStringLiteral("NEXTR");
        return BranchEnd::ReturnAtOnce;
    }
    view_.setWindowTitle(QString::number(vars_.RecvTotal) + QStringLiteral(" / ") +
                         QString::number(vars_.MailSize) + QStringLiteral(" 受信完了"));
    progressShown_ = true;
    return BranchEnd::Finish;
}

void Session::EndRetrieval()
{
    retrievalWriter_.stop();
    if (progressShown_)
        view_.setWindowTitle(windowTitle);
    progressShown_ = false;
}
