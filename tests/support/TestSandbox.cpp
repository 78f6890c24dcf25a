#include "support/TestSandbox.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fixtures {

namespace {

// Everything under path, links themselves and never what they point to;
// folders a test made unreadable or unwritable are opened up first.
void removeTree(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    if (DIR* folder = ::opendir(path.constData())) {
        QList<QByteArray> names;
        while (const dirent* entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(folder);
        for (const QByteArray& name : names)
            removeTree(path + '/' + name);
    }
    ::rmdir(path.constData());
}

constexpr const char* ownerFile = "/owner.pid";

// Sandboxes of this user's earlier test processes that ended without removing
// theirs (a crash, a kill, a time-out): the next test run takes them away. Only
// a sandbox whose recorded process is gone is touched; one without a record
// yet may belong to a process that is starting right now.
void removeSandboxesOfEndedProcesses(const QByteArray& base)
{
    DIR* folder = ::opendir(base.constData());
    if (!folder)
        return;
    QList<QByteArray> ended;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, "tarnwick-test-", 14) != 0)
            continue;
        const QByteArray path = base + '/' + entry->d_name;
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        QFile record(QFile::decodeName(path + ownerFile));
        if (!record.open(QIODevice::ReadOnly))
            continue;
        bool number = false;
        const pid_t pid = static_cast<pid_t>(record.readAll().trimmed().toLongLong(&number));
        if (number && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            ended << path;
    }
    ::closedir(folder);
    for (const QByteArray& path : ended)
        removeTree(path);
}

bool userDatabaseWrapped()
{
    return qgetenv("LD_PRELOAD").contains("libnss_wrapper");
}

// The field of the line of a colon-separated database (/etc/passwd,
// /etc/group) whose third field is id; empty when there is none.
QByteArray databaseField(const char* file, qint64 id, int field)
{
    QFile database(QFile::decodeName(file));
    if (!database.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : database.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() > field && fields.size() > 2 && fields.at(2).toLongLong() == id && !fields.at(0).isEmpty())
            return fields.at(field);
    }
    return {};
}

void collectEntries(const QByteArray& folder, const QByteArray& prefix, QStringList& entries)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray name = prefix + entry->d_name;
        entries << QFile::decodeName(name);
        struct stat info {};
        if (::lstat((folder + '/' + entry->d_name).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            collectEntries(folder + '/' + entry->d_name, name + '/', entries);
    }
    ::closedir(listing);
}

} // namespace

void TestSandbox::loadUserDatabaseWrapper(char** argv)
{
#ifdef TARNWICK_NSS_WRAPPER
    if (!qEnvironmentVariableIsEmpty(variable) || userDatabaseWrapped() || ::access(TARNWICK_NSS_WRAPPER, R_OK) != 0)
        return;
    const QByteArray before = qgetenv("LD_PRELOAD");
    qputenv("LD_PRELOAD",
            before.isEmpty() ? QByteArray(TARNWICK_NSS_WRAPPER) : QByteArray(TARNWICK_NSS_WRAPPER) + ':' + before);
    ::execv("/proc/self/exe", argv);
    // Not started again: the tests run without the wrapper.
    if (before.isEmpty())
        qunsetenv("LD_PRELOAD");
    else
        qputenv("LD_PRELOAD", before);
#else
    (void)argv;
#endif
}

QStringList TestSandbox::leftInUserDatabaseHome() const
{
    QStringList entries;
    if (!m_userHome.isEmpty())
        collectEntries(m_userHome, QByteArray(), entries);
    entries.sort();
    return entries;
}

TestSandbox::TestSandbox()
{
    const QByteArray inherited = qgetenv(variable);
    struct stat info {};
    if (!inherited.isEmpty() && ::stat(inherited.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        m_root = inherited;
        return;
    }
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty() || !base.startsWith('/'))
        base = "/tmp";
    removeSandboxesOfEndedProcesses(base);
    QByteArray pattern = base + "/tarnwick-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("test sandbox");
        std::abort();
    }
    m_root = pattern;
    m_owner = true;
    if (QFile record(QFile::decodeName(m_root + ownerFile)); record.open(QIODevice::WriteOnly))
        record.write(QByteArray::number(static_cast<qint64>(::getpid())));
    const char* folders[][2] = {
        {"HOME", "/home"},
        // The home the program reads, which Platform::realUserHomeDirectory()
        // would otherwise take from the user database: the real one.
        {"TARNWICK_HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        {"XDG_STATE_HOME", "/home/.local/state"},
        {"XDG_RUNTIME_DIR", "/runtime"},
        {"TMPDIR", "/tmp"},
    };
    // The temporary folder is shared as /tmp is (tests play another local
    // user there), so the sandbox itself may be passed through, not listed.
    ::chmod(m_root.constData(), 0711);
    for (const auto& [name, relative] : folders) {
        const QByteArray path = m_root + relative;
        QDir().mkpath(QFile::decodeName(path));
        ::chmod(path.constData(), qstrcmp(name, "TMPDIR") == 0 ? 01777 : 0700);
        qputenv(name, path);
    }
    // A session bus where nothing listens: no test asks the desktop of the
    // user who runs it to show a file.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_root + "/runtime/no-session-bus");
    qputenv(variable, m_root);
    // The wrapper reads its files when the user is first looked up, which
    // nothing has done yet: from then on this process and every program it
    // starts find the sandbox's own user home.
    if (userDatabaseWrapped()) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        QByteArray user = databaseField("/etc/passwd", uid, 0);
        if (user.isEmpty())
            user = qgetenv("USER").isEmpty() ? QByteArray("tester") : qgetenv("USER");
        QByteArray group = databaseField("/etc/group", gid, 0);
        if (group.isEmpty())
            group = user;
        m_userHome = m_root + "/user-home";
        QDir().mkpath(QFile::decodeName(m_userHome));
        ::chmod(m_userHome.constData(), 0700);
        const QByteArray passwdFile = m_root + "/passwd";
        const QByteArray groupFile = m_root + "/group";
        QFile users(QFile::decodeName(passwdFile));
        QFile groups(QFile::decodeName(groupFile));
        if (users.open(QIODevice::WriteOnly) && groups.open(QIODevice::WriteOnly)) {
            users.write(user + ":x:" + QByteArray::number(uid) + ':' + QByteArray::number(gid) + ':' + user + ':'
                        + m_userHome + ":/bin/sh\n");
            groups.write(group + ":x:" + QByteArray::number(gid) + ":\n");
            users.close();
            groups.close();
            qputenv("NSS_WRAPPER_PASSWD", passwdFile);
            qputenv("NSS_WRAPPER_GROUP", groupFile);
        }
        const passwd* entry = ::getpwuid(uid);
        if (!entry || !entry->pw_dir || QByteArray(entry->pw_dir) != m_userHome) {
            std::fprintf(stderr, "test sandbox: the user database does not name the sandbox's home\n");
            m_userHome.clear();
        }
    }
}

TestSandbox::~TestSandbox()
{
    remove();
}

void TestSandbox::remove()
{
    if (!m_owner)
        return;
    m_owner = false;
    removeTree(m_root);
}

} // namespace Fixtures
