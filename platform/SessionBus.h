#pragma once

#include <QString>

// The desktop session's message bus, asked for only where one is running.
// Asked for "the session bus" where none is, libdbus and GLib start one of
// their own (dbus-launch, and a dbus-daemon with its socket in /tmp), which
// outlives the program: one more pair for every start.
namespace Platform {

// The address of the running session bus: DBUS_SESSION_BUS_ADDRESS where it
// is set, else the socket a login session keeps at "$XDG_RUNTIME_DIR/bus";
// empty where there is neither, or where the variable says there is none.
QString sessionBusAddress();

// Where no session bus runs, sets DBUS_SESSION_BUS_ADDRESS to an address that
// names none ("disabled:"), so that nothing in this process (Qt's platform
// integration, its accessibility bridge) and no program it starts (the
// desktop's opener) starts one; where one runs, changes nothing. Called before
// the application object is made. A no-op on macOS, where no bus is used.
void keepFromStartingASessionBus();

// The address that names no bus.
inline constexpr const char* noSessionBusAddress = "disabled:";

} // namespace Platform
