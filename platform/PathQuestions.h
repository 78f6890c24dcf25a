#pragma once

#include <QString>

#include <functional>
#include <optional>

// Questions about a path on a drive that may not answer: an archive location
// on a hung network, cloud or USB mount holds every one of them for as long
// as the drive hangs. They are asked off the window's thread. The platform's
// own file primitives (these, the bounded reader, a path's existence as the
// volume source answers it, a file's existence that a folder's listing cannot
// tell) and the helpers that ask about archive locations and the mail store
// pass one gate first, which a test closes to play a drive that does not
// answer with the real calls. Each is one question on the asking thread's
// drive clock (AskingTheDrive, platform/DriveClock.h), the gate inside it.
namespace Platform {

// What a question asks of the drive, as a test names it.
enum class PathQuestion { existence, status, read, listing, resolution };
const char* pathQuestionName(PathQuestion kind);

// Whether an item is at the path; a dangling link counts: something is there.
bool itemExists(const QString& path);

// The folder itself when it is there, or, when it is gone (an unplugged
// drive), its nearest parent that is; `fallback` without a folder, for a
// relative path, or when nothing of its path is left. One question a step.
QString nearestFolder(const std::optional<QString>& folder, const QString& fallback);

// Tests only: runs first in each question above and in every bounded read,
// on the asking thread, with the path asked about. Null removes it.
using PathGate = std::function<void(const QString& path)>;
void setPathGateForTests(PathGate gate);
// Whether a gate or a watch is set: a caller whose path is not a text yet
// makes one only then.
bool pathQuestionsObserved();
// Runs the watch and then the gate for `path`, when they are set.
void passPathGate(const QString& path, PathQuestion kind = PathQuestion::status);

// Tests only: sees every question that passes the gate, with its kind, on
// the asking thread, before the gate; it stays while tests replace the gate.
// Null removes it.
using PathWatch = std::function<void(PathQuestion kind, const QString& path)>;
void setPathWatchForTests(PathWatch watch);

} // namespace Platform
