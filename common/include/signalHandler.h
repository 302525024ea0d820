// Console interrupts and the other console control events. Ctrl+C is ignored,
// so that a copy to the controller's storage is never cut off half-way by it;
// the disposition stays for the rest of the process. The control handler also
// ignores Ctrl+Break, and when the console is closed, the user logs off or
// the system shuts down (events after which the system ends the process) it
// puts the host back first.
#pragma once

class CSignalHandler {
  public:
    // True when the interrupt is ignored from now on.
    bool setupSignalHandlers();

    // Installs the control handler; `putHostBack` runs on the event's own
    // thread, concurrently with the main thread, and must be quick: the
    // system ends the process a few seconds after the event whatever the
    // handler does. True when the handler is in place (a second call only
    // changes what `putHostBack` is).
    bool setupConsoleControlHandler(void (*putHostBack)());

    // The user logs off or the system shuts down, as a window learns it
    // (WM_ENDSESSION): a process that has loaded user32 gets no log-off or
    // shut-down control event. Puts the host back as the handler would;
    // the process ends once the window procedure returns.
    static void sessionEnding();
};
