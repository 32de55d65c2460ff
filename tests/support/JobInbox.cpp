/*
 * Collects finished jobs in the order taken, and detaches on destruction because the shared
 * mailbox may outlive it.
 */
#include "support/JobInbox.h"

namespace kepotest {

JobInbox::JobInbox() : mailbox(std::make_shared<kepo::DecodeMailbox>(this, &JobInbox::deliver)) {}

JobInbox::~JobInbox() { mailbox->detach(); }

void JobInbox::deliver()
{
    for (auto &j : mailbox->take())
        jobs.push_back(j);
}

} // namespace kepotest
