#pragma once

// Makes SIGTERM, SIGINT and SIGHUP (a session that ends, a Ctrl-C in the terminal that started the program)
// close the windows as the user would, so a running download is cancelled and its unfinished files removed
// before the program ends. A second such signal ends the program at once. A signal ignored when the
// program started (nohup) stays ignored. Call once, after the application object exists.
void quit_on_signals();
