#pragma once

// Starts the application: the Qt application object, one running instance per
// user (a later start hands its links to the first and ends), the launch work,
// the look, and the one window "main". Returns the event loop's exit code.
int runTarnwickApp(int argc, char** argv);

// Empties the performance and start-up logs and marks the launch in both, so
// each launch's logs begin with that launch. Runs before the window opens.
void resetDiagnosticLogsAtLaunch();
