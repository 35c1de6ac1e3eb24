#include "session/Session.h"

// The message list and retrieval branches of the dispatcher, and the RETR button.

void Session::ComRetrClick() {}

Session::BranchEnd Session::ListBranch(const QByteArray&)
{
    return BranchEnd::Finish;
}

Session::BranchEnd Session::RetrBranch(const QByteArray&)
{
    return BranchEnd::Finish;
}
