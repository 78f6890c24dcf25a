#pragma once

#include <QString>

#include <functional>

// Questions about a path on a drive that may not answer: an archive location
// on a hung network, cloud or USB mount holds every one of them for as long
// as the drive hangs. They are asked off the window's thread. The platform's
// own file primitives (these, the bounded reader, a path's existence as the
// volume source answers it, a file's existence that a folder's listing cannot
// tell) pass one gate first, which a test closes to play
// a drive that does not answer with the real calls.
namespace Platform {

// Whether an item is at the path; a dangling link counts: something is there.
bool itemExists(const QString& path);

// Tests only: runs first in each question above and in every bounded read,
// on the asking thread, with the path asked about. Null removes it.
using PathGate = std::function<void(const QString& path)>;
void setPathGateForTests(PathGate gate);
// Runs the gate for `path`, when one is set.
void passPathGate(const QString& path);

} // namespace Platform
