#pragma once
#include <QString>

namespace kepo {

// The reason for a failed system call (an errno value) in Italian, as every
// box of the program shows it: lower case, no final full stop. An error
// without words of its own gives its number and the system's text.
QString error_text(int err);

} // namespace kepo
