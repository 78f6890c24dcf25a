#!/usr/bin/env python3
"""Fails when code runs work outside the application's own thread pools.

Long work belongs on Tasks::userPool() or Tasks::utilityPool(): Qt's global
pool is shared with whatever else the process loads, and threads of one's own
escape the stop requests and the bounded shutdown of the pools. A few
long-lived threads stay inside their modules; they are listed below with the
reason. Tests may start threads of their own to drive the code.

Tasks go to a pool through Tasks::start or Tasks::tryStart, never through the
pool's own start: those give an upkeep thread its lower rank before its first
task.

Pages do no work: nothing under ui/ holds a pool, a thread, a job or a stop
source. Work a page needs is the state's, and the page shows what the state
publishes.

Pages ask the disk nothing: whether a file or folder is there, its size, a
listing, a read. A location's drive may not answer (a hung network, cloud or
USB mount), and a call on the window's thread then holds the window for as
long as the drive hangs. What a page shows of files is a fact a store
published, worked out on a pool. The few places under ui/ that do ask are
listed below with the reason; path arithmetic (QDir::cleanPath and the like)
is no file call.

One way to cancel: long work takes a Tasks::Control and answers a
Tasks::Stoppable. A stop token that a thread holds for whatever runs on it
(thread_local, a "current" token) reaches work that did not ask for it and
misses work handed to another thread, and a bare std::stop_token parameter is
a second way of asking; both are refused.
"""
import os
import re
import sys

# The checks run isolated (-I), which leaves their own folder off the path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sources import code_files  # noqa: E402

FOLDERS = ["platform", "records", "worker", "mailstore", "archive", "state", "ui", "app", "tools"]

# file -> why it may own a thread
OWN_THREADS = {
    "records/CorvaneLogs.cpp": "the performance log's serial writer",
    "archive/MailEmailArchiverWrites.cpp": "the archive's writer threads, kept between copies",
    "mailstore/ScanStream.cpp": "the scan's producer, which a dropped stream never waits for",
}

# ui file -> why it may ask the file system on the window's thread
UI_FILE_CALLS_ALLOWED = {
    "ui/shell/TarnwickApp.cpp": "start-up looks at the home it was given before any window exists",
    "ui/shell/SingleInstance.cpp": "the user's own runtime folder, for the one-instance socket",
    "ui/shell/CorvaneURLHandler.cpp": "a folder a link hands over is checked to be one before it is shown",
    "ui/kit/Icons.cpp": "the icon theme folders of this machine, read once as the icons load",
    "ui/kit/Dialogs.cpp": "the folder a file dialog opens in; the dialog lists folders on this thread itself",
}

# A file call: Qt's file classes (their path arithmetic excepted), the
# system's calls, and the state's helpers that ask the disk.
UI_FILE_CALL = re.compile(
    r"\bQFileInfo\b|\bQ(?:DirIterator|StorageInfo|SaveFile|LockFile)\b|\bstd\s*::\s*filesystem\b"
    r"|\bQFile\s*::\s*(?!encodeName\b|decodeName\b)\w+|\bQFile\s*[({]|\bQFile\s+[A-Za-z_]"
    r"|\bQDir\s*::\s*(?!cleanPath\b|toNativeSeparators\b|fromNativeSeparators\b|isRelativePath\b"
    r"|isAbsolutePath\b|homePath\b|tempPath\b|separator\b|listSeparator\b)\w+"
    r"|\bQDir\s*[({]|\bQDir\s+[A-Za-z_]"
    r"|(?<![\w.>])::\s*(?:stat|lstat|access|open|opendir|readlink|realpath|statvfs)\s*\(|\bfopen\s*\("
    # The system's calls unqualified, as the system's headers declare them;
    # a member of the same name (item.access(), ->stat()) is none of them.
    r"|(?<![\w.>:])(?:stat|lstat|access|faccessat|opendir|readlink|realpath|statvfs|statx)\s*\("
    r"|\bArchiveRoots\s*::\s*(?:isArchiveFileGone|isRootConnected|volumeMounted|hasIndex|discoverArchiveRoots"
    r"|allArchivedEmlGone)\b|\bArchiveConnection\s*::\s*(?:refreshedLocations|archiveLocationContentMissing)\b"
    r"|\bArchivedFiles\s*::\s*resolvedArchivedEmail\b|\bPlatform\s*::\s*itemExists\b|\bpathExists\s*\("
    r"|\bOriginalMessageFile\s*::\s*resolved\b"
    r"|\bConfigurationBackups\s*::\s*(?:application|readBackupFile|readConfigBackup|writeBackupFile"
    r"|writeBackupToFolders|newestBackup|isAdoptableFolder|isAdoptableRoot)\b")

GLOBAL_POOL = re.compile(r"QThreadPool\s*::\s*globalInstance")
OWN_THREAD = re.compile(r"std\s*::\s*(?:j?thread\b(?!\s*::\s*(?:hardware_concurrency|id)\b)|async\b)")
# QtConcurrent calls whose first argument is not a pool run on the global pool.
CONCURRENT = re.compile(r"QtConcurrent\s*::\s*(\w+)\s*\(\s*([^,]*)")
POOL_ARGUMENT = re.compile(r"^&?\s*(Tasks\s*::\s*\w+Pool\s*\(\s*\)|\w*[Pp]ool\w*)$")
# A task handed to a pool straight, past Tasks::start / Tasks::tryStart,
# which give a utility thread its lower rank first.
POOL_START = re.compile(r"\b\w*[Pp]ool\w*\s*(?:\(\s*\))?\s*(?:\.|->)\s*(?:start|tryStart)\s*\(")
UTILITY_CONCURRENT = re.compile(r"QtConcurrent\s*::\s*\w+\s*\(\s*&?\s*Tasks\s*::\s*utilityPool")
# Where the pools' own start lives.
POOL_STARTER = "platform/Tasks.cpp"

# What no file under ui/ may name: pools, threads, jobs and stop sources.
UI_WORK = re.compile(
    r"\bQThreadPool\b|\bQThread\b|\bQtConcurrent\b|\bQFuture(?:Watcher)?\b|\bQPromise\b|\bQRunnable\b"
    r"|\bTasks\s*::\s*(?:userPool|utilityPool|parallelFor|settleBeforeExit)\b|\bStateJobs\s*::"
    r"|\bstd\s*::\s*(?:stop_source|stop_token|stop_callback)\b"
    r"|#\s*include\s*[<\"](?:platform/Tasks\.h|state/StateJobs\.h|QThreadPool|QThread|QtConcurrent[^>\"]*"
    r"|QFuture|QPromise|QRunnable|stop_token|thread)[>\"]")

# A token held by the thread rather than handed to the work.
THREAD_STOP = re.compile(r"\bcurrentStopToken\b|\bStopScope\b|\bthread_local\b[^;]*\bstop_(?:token|source)\b")
# A function (or callback) parameter of type std::stop_token, over the whole
# text since parameter lists wrap.
STOP_PARAMETER = re.compile(
    r"[(,]\s*(?:const\s+)?std\s*::\s*stop_token\s*&?\s*\w*\s*(?:=\s*\{\s*\})?\s*[,)]")


def main(root):
    faults = []
    for relative, text in code_files(root, FOLDERS):
        for match in STOP_PARAMETER.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            faults.append(f"{relative}:{number}: a std::stop_token parameter; "
                          "take a const Tasks::Control& and answer a Tasks::Stoppable")
        for number, line in enumerate(text.splitlines(), 1):
            where = f"{relative}:{number}"
            if THREAD_STOP.search(line):
                faults.append(f"{where}: a stop token held by the thread; "
                              "hand the work its Tasks::Control instead")
            if GLOBAL_POOL.search(line):
                faults.append(f"{where}: Qt's global pool; use Tasks::userPool() or Tasks::utilityPool()")
            if (POOL_START.search(line) and relative != POOL_STARTER) or UTILITY_CONCURRENT.search(line):
                faults.append(f"{where}: a task started on a pool directly; "
                              "use Tasks::start(pool, work) or Tasks::tryStart(pool, work)")
            if OWN_THREAD.search(line) and relative not in OWN_THREADS:
                faults.append(f"{where}: a thread of its own; run the work on the application's pools")
            if relative.startswith("ui/") and relative not in UI_FILE_CALLS_ALLOWED and UI_FILE_CALL.search(line):
                faults.append(f"{where}: a file call under ui/, on the window's thread; "
                              "a store works it out on a pool and publishes it")
            if relative.startswith("ui/") and UI_WORK.search(line):
                faults.append(f"{where}: a pool, thread, job or stop source under ui/; "
                              "the state does the work and the page shows what it publishes")
            for call in CONCURRENT.finditer(line):
                if call.group(1) in ("QFuture", "ReduceOption"):
                    continue
                if not POOL_ARGUMENT.match(call.group(2).strip()):
                    faults.append(f"{where}: QtConcurrent::{call.group(1)} on the global pool; "
                                  "pass &Tasks::userPool() or &Tasks::utilityPool() first")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} faults: threads outside the application's pools, stop tokens outside a Control, "
          "or file calls on the window's thread")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
