#pragma once

// How the commands stop on Ctrl-C, SIGTERM and SIGHUP: the first signal only asks the work to stop, which
// then leaves through its usual cleanup (nothing partial or hidden left); a second one ends the process at
// once. A signal that was ignored when the command started stays ignored (nohup, a background job).
void stop_on_signals();

// Whether a stop signal has arrived. Any thread.
bool stop_requested();

// Ends the process by the signal that stopped it, as if its default action had run: the shell then shows the
// usual status (130 after a Ctrl-C). Returns only when no signal has arrived.
void end_by_stop_signal();
