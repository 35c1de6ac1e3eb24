#include "session/Session.h"

#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/ShellOpener.h"

// Placeholder bodies: the session control and the dispatcher are built on this shape.

Session::Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
                 EventGate& gate, QString programDir)
    : winsock_(winsock), view_(view), boxes_(boxes), opener_(opener), gate_(gate),
      programDir_(std::move(programDir))
{
    winsock_.setEvents(this);
}

Session::~Session()
{
    winsock_.setEvents(nullptr);
}

void Session::ComConnectClick() {}
void Session::ComUserClick() {}
void Session::ComPassClick() {}
void Session::ComStatClick() {}
void Session::ComListClick() {}
void Session::ComList2Click() {}
void Session::ComUidlClick() {}
void Session::ComTopClick() {}
void Session::ComDeleClick() {}
void Session::ComRsetClick() {}
void Session::ComNoopClick() {}
void Session::ComQuitClick() {}
void Session::CheckAutoClick() {}
void Session::FormUnload() {}
void Session::WinsockConnect() {}
void Session::WinsockDataArrival(qint64) {}
void Session::WinsockClose() {}
void Session::WinsockError(int) {}
void Session::SendCommand() {}
void Session::ResetButtons() {}
std::optional<int> Session::SelectedMessageNumber() const
{
    return std::nullopt;
}
