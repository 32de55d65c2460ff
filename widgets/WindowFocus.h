#pragma once

class QWidget;

// Which window has the keyboard. The list keeps it: windows that never need
// typing do not take it, and the control window is activated only for the
// user's own actions, never while another program is in use.
namespace kepo {

// Makes the top-level `window` one that never takes the keyboard: shown
// without being activated, refusing focus, and with no child that accepts
// it. Call after its window flags are set.
void never_take_keyboard(QWidget *window);

// Whether a window of this program has the keyboard, rather than another
// program's.
bool program_is_active();

// Activates `window` for an action of the user in this program; does
// nothing while another program is active or a box of this one is open.
void activate_for_user(QWidget *window);

} // namespace kepo
