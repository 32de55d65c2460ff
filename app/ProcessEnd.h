#pragma once
#include <functional>

namespace kepo {

// Ends the process at once with `status`: no window is asked, no event loop
// resumes; its windows leave the screen first, also where a thread stuck in
// the kernel keeps the process from ending. Tests replace the handler to record the status instead; callers
// therefore return right after calling it.
void end_process(int status);

using ProcessEndHandler = std::function<void(int)>;
void set_process_end_handler(ProcessEndHandler handler); // empty restores the default

} // namespace kepo
