#pragma once

namespace kepotest {

// From now on the system refuses this process any new thread, as a tight
// process limit or a container's pids limit does (EAGAIN), also as root.
// Processes can still be started. False where it cannot be done.
bool refuse_new_threads();

} // namespace kepotest
