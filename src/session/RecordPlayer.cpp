#include "session/RecordPlayer.h"

#include "common/Alarm.h"
#include "common/Clock.h"
#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/ShellOpener.h"
#include "record/RecordFormat.h"
#include "session/Session.h"
#include "session/SessionView.h"
#include "session/Winsock.h"

#include <QTemporaryDir>

#include <array>
#include <deque>

using namespace Qt::StringLiterals;

namespace {

// No time passes in a replay: the alarms never ring.
class StillAlarm : public Alarm {
public:
    void set(int, std::function<void()>) override {}
    void cancel() override {}
};

class NoteBoxes : public MessageBoxes {
public:
    explicit NoteBoxes(QStringList& notes) : notes_(notes) {}
    void show(Icon, const QString& text) override { notes_.append(text); }
    bool askOkCancel(const QString&) override { return false; }

private:
    QStringList& notes_;
};

class NoOpener : public ShellOpener {
public:
    bool open(const QString&, std::function<void()>) override { return true; }
};

// The record's side of the connection: what the server sent comes when the player says.
class ReplaySocket : public Winsock {
public:
    void Connect() override { open_ = true; }
    bool SendData(const QByteArray& bytes) override
    {
        if (open_)
            sent.push_back(bytes);
        return open_;
    }
    QByteArray GetData() override { return std::exchange(waiting_, QByteArray()); }
    void Close() override { open_ = false; }
    void StartTls() override {}
    QString Protection() const override { return protection_; }

    void connected() { events()->WinsockConnect(); }
    void arrive(const QByteArray& bytes)
    {
        waiting_ += bytes;
        events()->WinsockDataArrival(waiting_.size());
    }
    void encrypted(const QString& protection)
    {
        protection_ = protection;
        events()->WinsockEncrypted();
    }
    void closed()
    {
        open_ = false;
        events()->WinsockClose();
    }
    void failed(int number)
    {
        open_ = false;
        events()->WinsockError(number);
    }

    std::deque<QByteArray> sent; // by the session, not yet matched with the record

private:
    bool open_ = false;
    QByteArray waiting_;
    QString protection_;
};

// The main window as the session sees it, set as the record's header says.
class ReplayView : public SessionView {
public:
    ReplayView(const SessionRecord& record, QList<TranscriptStep>& steps)
        : record_(record), steps_(steps)
    {
        buttons_.fill(false);
        buttons_[std::size_t(CommandButton::ComConnect)] = true;
    }

    QString TextUser() const override { return user; }
    QString TextPassword() const override { return password; }
    QString TextServer() const override
    {
        return record_.server.isEmpty() ? u"pop.example"_s : record_.server;
    }
    bool CheckHelp() const override { return record_.comments; }
    void setCheckAuto(bool) override {}
    bool OptTxt() const override { return true; }
    bool PasswordMasked() const override { return record_.masked; }
    Security SecurityChoice() const override
    {
        return record_.security == u"tls"_s    ? Security::Tls
               : record_.security == u"stls"_s ? Security::Stls
                                               : Security::None;
    }
    bool OpenInWindow() const override { return false; }
    void setButtonEnabled(CommandButton button, bool enabled) override
    {
        buttons_[std::size_t(button)] = enabled;
    }
    bool isButtonEnabled(CommandButton button) const override
    {
        return buttons_[std::size_t(button)];
    }
    void appendTranscript(const QString& piece) override
    {
        steps_.append({TranscriptStep::Kind::Append, piece, {}, {}});
        size_ += piece.size();
    }
    void scrollTranscriptToEnd() override {}
    void replaceTranscript(const QString& text) override
    {
        steps_.append({TranscriptStep::Kind::Replace, text, {}, {}});
        size_ = text.size();
    }
    void appendReceived(const QString& text, const ReceivedPiece& piece) override
    {
        steps_.append({TranscriptStep::Kind::Received, text, piece, {}});
        size_ += text.size();
    }
    void markOrigin(const LineOrigin& origin) override
    {
        steps_.append({TranscriptStep::Kind::Origin, {}, {}, origin});
    }
    bool PiecesShown() const override { return record_.pieces; }
    void clearMessageList() override { first_.clear(); }
    void addMessageEntries(const MessageEntries& entries) override
    {
        if (first_.isEmpty() && !entries.isEmpty())
            first_ = entries.at(0).toString();
    }
    void selectFirstMessage() override { selected = first_; }
    QString selectedMessageEntry() const override { return selected; }
    void setWindowTitle(const QString&) override {}
    void showConnectionState(const QString& s, const QString& p) override
    {
        state = s;
        protection = p;
    }
    void showMarkedForDeletion(qint64 count) override { marked = count; }
    void setMenuCommandAvailable(CommandId, bool, const QString&) override {}

    qsizetype transcriptSize() const { return size_; }

    QString user;
    QString password = QString(SessionRecord::Mask);
    QString selected;
    QString state;
    QString protection;
    qint64 marked = 0;

private:
    const SessionRecord& record_;
    QList<TranscriptStep>& steps_;
    std::array<bool, std::size_t(CommandButton::ComQuit) + 1> buttons_{};
    QString first_;
    qsizetype size_ = 0;
};

// The record's own time, so that the pieces' times and a reply's are those of the session.
class RecordClock : public Clock {
public:
    qint64 microseconds() const override { return us; }
    qint64 us = 0;
};

QByteArray withoutLineEnd(const QByteArray& line)
{
    QByteArray text = line;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text;
}

bool isNumber(const QByteArray& text)
{
    bool ok = false;
    return !text.isEmpty() && text.toInt(&ok) > 0 && ok;
}

// Sends the record's client line as the window sent it: by its button or menu item when the
// line has the form that one sends, else as a typed command.
void sendLine(Session& session, ReplayView& view, const QByteArray& line)
{
    const QByteArray text = withoutLineEnd(line);
    const QList<QByteArray> words = text.split(' ');
    const QByteArray verb = words.value(0);
    const QByteArray number = words.value(1);
    using Click = void (Session::*)();
    struct Form {
        QByteArrayView verb;
        int words;
        Click click;
    };
    static constexpr std::array<Form, 13> forms{{
        {"STAT", 1, &Session::ComStatClick},
        {"LIST", 1, &Session::ComListClick},
        {"RSET", 1, &Session::ComRsetClick},
        {"NOOP", 1, &Session::ComNoopClick},
        {"QUIT", 1, &Session::ComQuitClick},
        {"CAPA", 1, &Session::ComCapaClick},
        {"STLS", 1, &Session::ComStlsClick},
        {"LIST", 2, &Session::ComList2Click},
        {"RETR", 2, &Session::ComRetrClick},
        {"UIDL", 2, &Session::ComUidlClick},
        {"DELE", 2, &Session::ComDeleClick},
        {"TOP", 3, &Session::ComTopClick},
        {"USER", 2, &Session::ComUserClick},
    }};
    if (line == text + "\r\n") {
        if (verb == "PASS" && words.size() == 2) {
            view.password = cp932::decode(words[1]);
            session.ComPassClick();
            return;
        }
        for (const Form& form : forms) {
            if (verb != form.verb || words.size() != form.words)
                continue;
            if (verb == "USER")
                view.user = cp932::decode(number);
            else if (form.words > 1) {
                if (!isNumber(number) || (verb == "TOP" && words[2] != "5"))
                    break;
                view.selected = QString::fromLatin1(number) + u" "_s; // as ComboML holds it
            }
            (session.*form.click)();
            return;
        }
    }
    session.SendTypedCommand(cp932::decode(text));
}

} // namespace

Replay replayRecord(const SessionRecord& record)
{
    using Kind = RecordEntry::Kind;
    Replay replay;
    EventGate gate;
    QTemporaryDir folder;
    StillAlarm alarm;
    StillAlarm progressAlarm;
    NoteBoxes boxes(replay.notes);
    NoOpener opener;
    ReplaySocket socket;
    ReplayView view(record, replay.steps);
    // AUTO sends USER before the record's USER line is reached.
    for (const RecordEntry& e : record.entries) {
        if (e.kind == Kind::Client && e.bytes.startsWith("USER ")) {
            view.user = cp932::decode(withoutLineEnd(e.bytes.mid(5)));
            break;
        }
    }
    RecordClock clock;
    Session session(socket, view, boxes, opener, gate, folder.path(), &alarm, &progressAlarm,
                    &clock);
    session.nameSavedMailFolder(record.folder);
    auto point = [&](qsizetype entry) {
        replay.points.append({entry, replay.steps.size(), view.transcriptSize(), view.state,
                              view.protection, view.marked, session.pop3State()});
    };
    {
        EventGate::Scope scope(gate);
        if (record.autoMode)
            session.CheckAutoClick();
        session.ComConnectClick();
    }
    point(-1);
    bool connected = false;
    for (qsizetype i = 0; i < record.entries.size(); ++i) {
        const RecordEntry& e = record.entries[i];
        EventGate::Scope scope(gate);
        if (e.kind != Kind::Pause)
            clock.us = e.us;
        // A scenario written by hand may begin with the greeting: it was connected by then.
        if (!connected && e.kind != Kind::Pause && e.kind != Kind::Cut) {
            connected = true;
            socket.connected();
            if (e.kind == Kind::Connect) {
                point(i);
                continue;
            }
        }
        switch (e.kind) {
        case Kind::Connect:
            break;
        case Kind::Server:
            socket.arrive(e.bytes);
            break;
        case Kind::Client:
            if (socket.sent.empty())
                sendLine(session, view, e.bytes);
            if (socket.sent.empty()) {
                replay.notes.append(u"記録の "_s + QString::number(e.line) +
                                    u" 行目のコマンドを、送り直せませんでした"_s);
            } else {
                if (!recordformat::clientLineMatches(e.bytes, socket.sent.front()))
                    replay.notes.append(
                        u"記録の "_s + QString::number(e.line) +
                        u" 行目と違うコマンドを送りました："_s +
                        QString::fromLatin1(recordformat::escape(socket.sent.front())));
                socket.sent.pop_front();
            }
            break;
        case Kind::Tls:
            socket.encrypted(e.text);
            break;
        case Kind::Close:
            socket.closed();
            break;
        case Kind::Reset:
            socket.failed(Winsock::ConnectionReset);
            break;
        case Kind::Error:
            socket.failed(e.number);
            break;
        case Kind::End:
        case Kind::Limit:
        case Kind::Pause:
        case Kind::Cut:
            break;
        }
        point(i);
    }
    return replay;
}
