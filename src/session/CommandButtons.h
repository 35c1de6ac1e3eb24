#pragma once

#include "session/Session.h"
#include "session/SessionView.h"

#include <array>
#include <cstddef>

// One row per button whose state the session decides: the window names the control after
// objectName and wires its click to the handler, and the tests press buttons and name them
// through the same rows.
struct CommandButtonRow {
    CommandButton id;
    const char16_t* objectName;
    void (Session::*click)();
};

inline constexpr std::array<CommandButtonRow, 13> commandButtons{{
    {CommandButton::ComConnect, u"ComConnect", &Session::ComConnectClick},
    {CommandButton::ComUser, u"ComUser", &Session::ComUserClick},
    {CommandButton::ComPass, u"ComPass", &Session::ComPassClick},
    {CommandButton::ComStat, u"ComStat", &Session::ComStatClick},
    {CommandButton::ComList, u"ComList", &Session::ComListClick},
    {CommandButton::ComRetr, u"ComRetr", &Session::ComRetrClick},
    {CommandButton::ComList2, u"ComList2", &Session::ComList2Click},
    {CommandButton::ComUidl, u"ComUidl", &Session::ComUidlClick},
    {CommandButton::ComTop, u"ComTop", &Session::ComTopClick},
    {CommandButton::ComDele, u"ComDele", &Session::ComDeleClick},
    {CommandButton::ComRset, u"ComRset", &Session::ComRsetClick},
    {CommandButton::ComNoop, u"ComNoop", &Session::ComNoopClick},
    {CommandButton::ComQuit, u"ComQuit", &Session::ComQuitClick},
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
