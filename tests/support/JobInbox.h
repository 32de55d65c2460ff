#pragma once
// Takes the finished jobs of a mailbox on the GUI thread.
#include "pipeline/DecodeMailbox.h"

#include <QObject>

#include <memory>
#include <vector>

namespace kepotest {

class JobInbox : public QObject
{
    Q_OBJECT
public:
    JobInbox();
    ~JobInbox() override;
    std::shared_ptr<kepo::DecodeMailbox> mailbox;
    std::vector<std::shared_ptr<kepo::DecodeJob>> jobs; // in the order delivered

public slots:
    void deliver();
};

} // namespace kepotest
