#include "support/WindowThreadQuestions.h"

#include "platform/PathQuestions.h"
#include "platform/Paths.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fixtures::WindowThreadQuestions {
namespace {

std::atomic<bool> armed {false};
pthread_t windowThread {};
thread_local int eventDepth = 0;
// Writing a question down calls the system too (the names of the calls are
// read from the program): those calls are not questions.
thread_local bool writing = false;

// The folder every test of the program builds its stores and locations in,
// with a closing slash.
std::string sandbox;

// Folders of the sandbox that hold no store and no location: what the
// window's thread asks there is not a question about a drive.
struct Exception {
    const char* relative;
    const char* reason;
};
const Exception exceptions[] = {
    {"home/.config/", "the desktop's settings, which Qt reads as the window starts and draws"},
    {"home/.local/", "the desktop's data (icon themes, fonts), which Qt reads as the window draws"},
    {"home/.cache/", "fontconfig's and Qt's caches, read as the window first draws text"},
    {"home/.fonts", "fontconfig's older font folders and settings, read as the window first draws text"},
    {"runtime/", "the user's own runtime folder: the one-instance socket and Qt's runtime files"},
    {"passwd", "the user database the wrapper reads when the user is first looked up"},
    {"group", "the user database the wrapper reads when the user is first looked up"},
};

struct Question {
    std::string kind;
    std::string path;
    std::string calls;
};
std::mutex questionsMutex;
std::vector<Question> questions;
int questionCount = 0;

bool onWindowThread()
{
    return armed.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), windowThread);
}

bool aboutADrive(const char* path)
{
    if (!path || std::strncmp(path, sandbox.c_str(), sandbox.size()) != 0)
        return false;
    const char* relative = path + sandbox.size();
    for (const Exception& exception : exceptions) {
        if (std::strncmp(relative, exception.relative, std::strlen(exception.relative)) == 0)
            return false;
    }
    return true;
}

std::string demangled(const char* line)
{
    // "program(_ZN3Foo3barEv+0x1c) [0x…]": the name between '(' and '+'.
    const char* open = std::strchr(line, '(');
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    if (!open || !plus || plus == open + 1)
        return line;
    const std::string mangled(open + 1, plus);
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : mangled;
    std::free(name);
    if (result.size() > 200)
        result = result.substr(0, 200) + "…";
    return result;
}

// The calls that led to the question, the asking code first.
std::string callsHere()
{
    void* frames[48];
    const int count = ::backtrace(frames, 48);
    char** names = ::backtrace_symbols(frames, count);
    std::string calls;
    if (!names)
        return calls;
    int shown = 0;
    for (int i = 0; i < count && shown < 18; ++i) {
        const std::string name = demangled(names[i]);
        if (name.find("WindowThreadQuestions") != std::string::npos || name.find("PathQuestion") != std::string::npos
            || name.find("passPathGate") != std::string::npos)
            continue;
        calls += "      " + name + "\n";
        ++shown;
    }
    std::free(names);
    return calls;
}

// The application's own folders are in the user's home with the desktop's,
// not on a location's drive: its folder (the start-up lines the window
// writes as it shows) and the user's cache folder (an attachment prepared
// for opening, whose first bytes are read as it is handed over). Where they
// are depends on the test (each may point them elsewhere), so they are
// asked at the question.
bool inTheApplicationsFolders(const char* path)
{
    for (const QString& folder : {Platform::applicationSupportDirectory(false), Platform::userCacheDirectory()}) {
        const QByteArray native = QFile::encodeName(folder);
        if (!native.isEmpty() && std::strncmp(path, native.constData(), size_t(native.size())) == 0
            && (path[native.size()] == '\0' || path[native.size()] == '/'))
            return true;
    }
    return false;
}

void writeDown(const char* kind, const char* path)
{
    if (writing)
        return;
    writing = true;
    std::string calls = inTheApplicationsFolders(path) ? std::string() : callsHere();
    // The desktop's program a file is handed to is looked for on PATH, which
    // a test may point into its folders: no location's drive is asked.
    if (!calls.empty() && calls.find("QStandardPaths::findExecutable") == std::string::npos) {
        Question question {kind, path, std::move(calls)};
        const std::lock_guard lock(questionsMutex);
        ++questionCount;
        if (questions.size() < 32)
            questions.push_back(std::move(question));
    }
    writing = false;
}

// A system call the window's thread makes while it handles an event.
[[maybe_unused]] void systemCall(const char* kind, const char* path)
{
    if (onWindowThread() && eventDepth > 0 && !writing && aboutADrive(path))
        writeDown(kind, path);
}

class FailTheTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { forget(); }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::vector<Question> asked;
        int count = 0;
        {
            const std::lock_guard lock(questionsMutex);
            asked.swap(questions);
            count = questionCount;
            questionCount = 0;
        }
        if (count == 0)
            return;
        std::string text = std::to_string(count)
            + " disk question(s) on the window's thread; a drive that hangs "
              "would hold the window. Ask them on a pool and publish the answer.\n";
        // Each place that asked once: a loop asks the same way many times.
        std::vector<std::string> shown;
        for (const Question& question : asked) {
            if (std::find(shown.begin(), shown.end(), question.calls) != shown.end() || shown.size() == 8)
                continue;
            shown.push_back(question.calls);
            text += "  " + question.kind + " " + question.path + "\n    asked from:\n" + question.calls;
        }
        ADD_FAILURE() << text;
    }
};

template <typename Function>
[[maybe_unused]] Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

void arm()
{
    const QByteArray root = qgetenv("TARNWICK_TEST_SANDBOX");
    if (root.isEmpty())
        return;
    sandbox = root.toStdString() + "/";
    windowThread = pthread_self();
    Platform::setPathWatchForTests([](Platform::PathQuestion kind, const QString& path) {
        if (!onWindowThread() || eventDepth == 0 || writing)
            return;
        const QByteArray native = path.toUtf8();
        if (aboutADrive(native.constData()))
            writeDown(Platform::pathQuestionName(kind), native.constData());
    });
    testing::UnitTest::GetInstance()->listeners().Append(new FailTheTest);
    armed = true;
}

QStringList asked()
{
    const std::lock_guard lock(questionsMutex);
    QStringList texts;
    for (const Question& question : questions)
        texts << QString::fromStdString(question.kind + " " + question.path);
    return texts;
}

void forget()
{
    const std::lock_guard lock(questionsMutex);
    questions.clear();
    questionCount = 0;
}

EventDispatch::EventDispatch()
{
    ++eventDepth;
}

EventDispatch::~EventDispatch()
{
    --eventDepth;
}

} // namespace Fixtures::WindowThreadQuestions

// The system's file calls, as the program (and the Qt libraries it loads)
// make them: each is written down when the window's thread asks about the
// test's folders inside an event, then made as the system makes it. A
// definition in the program stands before the C library's on Linux; where
// the system's calls are not taken over so, the gate's questions are seen.
#if defined(__linux__)
using Fixtures::WindowThreadQuestions::real;
using Fixtures::WindowThreadQuestions::systemCall;

extern "C" {

int access(const char* path, int mode) noexcept
{
    static const auto call = real<decltype(&access)>("access");
    systemCall("access", path);
    return call(path, mode);
}

int faccessat(int folder, const char* path, int mode, int flags) noexcept
{
    static const auto call = real<decltype(&faccessat)>("faccessat");
    systemCall("faccessat", path);
    return call(folder, path, mode, flags);
}

int stat(const char* __restrict path, struct stat* __restrict info) noexcept
{
    static const auto call = real<decltype(&stat)>("stat");
    systemCall("stat", path);
    return call(path, info);
}

int lstat(const char* __restrict path, struct stat* __restrict info) noexcept
{
    static const auto call = real<decltype(&lstat)>("lstat");
    systemCall("lstat", path);
    return call(path, info);
}

int stat64(const char* __restrict path, struct stat64* __restrict info) noexcept
{
    static const auto call = real<decltype(&stat64)>("stat64");
    systemCall("stat", path);
    return call(path, info);
}

int lstat64(const char* __restrict path, struct stat64* __restrict info) noexcept
{
    static const auto call = real<decltype(&lstat64)>("lstat64");
    systemCall("lstat", path);
    return call(path, info);
}

int fstatat(int folder, const char* __restrict path, struct stat* __restrict info, int flags) noexcept
{
    static const auto call = real<decltype(&fstatat)>("fstatat");
    systemCall("fstatat", path);
    return call(folder, path, info, flags);
}

int fstatat64(int folder, const char* __restrict path, struct stat64* __restrict info, int flags) noexcept
{
    static const auto call = real<decltype(&fstatat64)>("fstatat64");
    systemCall("fstatat", path);
    return call(folder, path, info, flags);
}

int statx(int folder, const char* __restrict path, int flags, unsigned int mask, struct statx* __restrict info) noexcept
{
    static const auto call = real<decltype(&statx)>("statx");
    systemCall("statx", path);
    return call(folder, path, flags, mask, info);
}

static mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

int open(const char* path, int flags, ...)
{
    static const auto call = real<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    systemCall("open", path);
    return call(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    systemCall("openat", path);
    return call(folder, path, flags, mode);
}

// On this system's 64-bit ABI the "64" calls are the same functions under a
// second name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

DIR* opendir(const char* path)
{
    static const auto call = real<decltype(&opendir)>("opendir");
    systemCall("opendir", path);
    return call(path);
}

char* realpath(const char* __restrict path, char* __restrict resolved) noexcept
{
    static const auto call = real<decltype(&realpath)>("realpath");
    systemCall("realpath", path);
    return call(path, resolved);
}

ssize_t readlink(const char* __restrict path, char* __restrict buffer, size_t size) noexcept
{
    static const auto call = real<decltype(&readlink)>("readlink");
    systemCall("readlink", path);
    return call(path, buffer, size);
}

} // extern "C"

#endif
