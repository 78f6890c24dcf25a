#pragma once

// Starts the application: the Qt application object, the launch work and the
// one window "main". Returns the event loop's exit code.
int runTarnwickApp(int argc, char** argv);
