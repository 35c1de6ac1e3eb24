#pragma once

#include "session/Session.h"
#include "session/SessionView.h"

#include <array>
#include <cstddef>

// One row per button whose state the session decides: the window names the control after
// objectName, wires its click to the handler and takes its tool tip from the command's row,
// and the tests press buttons and name them through the same rows.
struct CommandButtonRow {
    CommandButton id;
    const char16_t* objectName;
    void (Session::*click)();
    CommandId command; // what it sends (開始: the greeting it waits for)
};

inline constexpr std::array<CommandButtonRow, 13> commandButtons{{
    {CommandButton::ComConnect, u"ComConnect", &Session::ComConnectClick, CommandId::Greeting},
    {CommandButton::ComUser, u"ComUser", &Session::ComUserClick, CommandId::User},
    {CommandButton::ComPass, u"ComPass", &Session::ComPassClick, CommandId::Pass},
    {CommandButton::ComStat, u"ComStat", &Session::ComStatClick, CommandId::Stat},
    {CommandButton::ComList, u"ComList", &Session::ComListClick, CommandId::List},
    {CommandButton::ComRetr, u"ComRetr", &Session::ComRetrClick, CommandId::Retr},
    {CommandButton::ComList2, u"ComList2", &Session::ComList2Click, CommandId::ListOne},
    {CommandButton::ComUidl, u"ComUidl", &Session::ComUidlClick, CommandId::UidlOne},
    {CommandButton::ComTop, u"ComTop", &Session::ComTopClick, CommandId::Top},
    {CommandButton::ComDele, u"ComDele", &Session::ComDeleClick, CommandId::Dele},
    {CommandButton::ComRset, u"ComRset", &Session::ComRsetClick, CommandId::Rset},
    {CommandButton::ComNoop, u"ComNoop", &Session::ComNoopClick, CommandId::Noop},
    {CommandButton::ComQuit, u"ComQuit", &Session::ComQuitClick, CommandId::Quit},
}};

constexpr bool rowsInButtonOrder()
{
    for (std::size_t i = 0; i < commandButtons.size(); ++i) {
        if (std::size_t(commandButtons[i].id) != i)
            return false;
    }
    return true;
}
static_assert(rowsInButtonOrder(), "commandButton() finds a row by its button's value");

constexpr const CommandButtonRow& commandButton(CommandButton id)
{
    return commandButtons[std::size_t(id)];
}
