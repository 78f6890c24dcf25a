/*
 * Looks up the e-mail address of mail accounts, given by UUID, in sources other than the mail
 * index. The system accounts databases come first: one shell query reads the account table, and
 * its rows are hashed by identifier, to find the account, and by primary key, to find its parent.
 * UUIDs still unresolved then go to the property lists in the account's mail folder, and after
 * those to the ones in its mailboxes. The first source that yields an address wins, because later
 * steps skip a UUID already in the result. A source that cannot be read is passed over without an
 * error.
 */
#include "mailstore/AccountAddresses.h"

#include "mailstore/AccountDetection.h"
#include "mailstore/DebugText.h"
#include "mailstore/DiagnosticLogs.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/PropertyList.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace MailDataScanner {
namespace {

struct AccountRow {
    QString key;  // Z_PK, or ZIDENTIFIER in the rows by key
    QString username;
    QString description;
    // The parent's Z_PK as text, so it can be looked up in byKey as it stands; a null column
    // arrives as "0".
    QString parent;
};

// The same rows under two keys: byIdentifier finds the account of a UUID, byKey follows a parent
// reference. A repeated key keeps the row read last.
struct AccountRows {
    QHash<QString, AccountRow> byKey;
    QHash<QString, AccountRow> byIdentifier;
};

// Gives nothing unless the run finished and its output decoded, so a cut-off listing is not taken
// for the whole table.
std::optional<AccountRows> readAccountsDatabase(const QString& path, const QString& fileName,
    const Tasks::Control& control)
{
    const IndexShell::Run run = IndexShell::runPiped({},
        QStringLiteral("SELECT Z_PK, COALESCE(ZIDENTIFIER,''), COALESCE(ZUSERNAME,''),\n"
                       "       COALESCE(ZACCOUNTDESCRIPTION,''), COALESCE(ZPARENTACCOUNT,0)\n"
                       "FROM ZACCOUNT WHERE ZIDENTIFIER IS NOT NULL;"),
        path, control);
    if (run.outcome != IndexShell::Run::Outcome::finished)
        return std::nullopt;
    const std::optional<QString> text = IndexShell::strictUtf8(run.output);
    if (!text)
        return std::nullopt;
    // If the output ends in a line break, split adds an empty last piece: it is counted in the
    // printed total and dropped by the size check below.
    const QStringList lines = text->split(QLatin1Char('\n'));
    printLine(QStringLiteral("[Accounts] AccountsDB ") + fileName + QStringLiteral(" 返回 ")
        + QString::number(lines.size()) + QStringLiteral(" 行"));
    AccountRows rows;
    for (const QString& line : lines) {
        const QStringList pieces = line.split(QLatin1Char('|'));
        // Also drops the fragments of a row whose text holds a line break; indexing pieces[4]
        // needs this check.
        if (pieces.size() < 5)
            continue;
        const QString pk = pieces[0].trimmed();
        const QString identifier = pieces[1].trimmed();
        const QString username = pieces[2].trimmed();
        const QString description = pieces[3].trimmed();
        const QString parent = pieces[4].trimmed();
        rows.byKey.insert(pk, {identifier, username, description, parent});
        rows.byIdentifier.insert(identifier, {pk, username, description, parent});
    }
    return rows;
}

// A key's value: absent, present but not text, or its text.
struct PlistText {
    bool present = false;
    std::optional<QString> text;
};

// Keeps an absent key apart from one that holds a number or other non-text value;
// addressFromMailboxPlists falls back to its second key only in the first case.
PlistText plistText(const QVariantMap& dictionary, const char* key)
{
    PlistText result;
    const auto it = dictionary.constFind(QLatin1String(key));
    if (it == dictionary.cend())
        return result;
    result.present = true;
    if (it->typeId() == QMetaType::QString)
        result.text = it->toString();
    return result;
}

// File order outranks key order: a LoginID in AccountInfo.plist is taken before an
// AccountEmailAddress in Account.plist. fromFile is written only when an address is returned.
std::optional<QString> addressFromAccountPlists(const QString& accountFolder, QString& fromFile)
{
    static const char* const files[] = {"AccountInfo.plist", "Account.plist", "Info.plist"};
    static const char* const keys[] = {"AccountEmailAddress", "EmailAddress", "email", "Username", "username", "LoginID"};
    for (const char* file : files) {
        const std::optional<QVariantMap> dictionary = readPropertyListDictionary(accountFolder + QLatin1Char('/') + QLatin1String(file));
        if (!dictionary)
            continue;
        for (const char* key : keys) {
            const PlistText value = plistText(*dictionary, key);
            // A bare login name without '@' does not end the search; the next key or file is
            // tried. The text is returned whole, not cut down by extractEmail.
            if (value.text && value.text->contains(QLatin1Char('@'))) {
                fromFile = QLatin1String(file);
                return value.text;
            }
        }
    }
    return std::nullopt;
}

// Looks at the mailboxes directly inside the account folder, not at nested ones. The listing is
// unsorted, so when mailboxes disagree the one listed first decides.
std::optional<QString> addressFromMailboxPlists(const QString& accountFolder)
{
    const QFileInfoList entries = QDir(accountFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // QFileInfo gives "mbox" as the suffix of a file named just ".mbox", hence the second
        // test.
        if (entry.suffix() != QLatin1String("mbox") || entry.fileName() == QLatin1String(".mbox"))
            continue;
        const std::optional<QVariantMap> dictionary = readPropertyListDictionary(entry.filePath() + QStringLiteral("/Info.plist"));
        if (!dictionary)
            continue;
        PlistText value = plistText(*dictionary, "AccountEmailAddress");
        // The fallback key is for an absent first key; a first key that is present but holds no
        // address leaves this mailbox without one.
        if (!value.present)
            value = plistText(*dictionary, "EmailAddress");
        if (value.text && value.text->contains(QLatin1Char('@')))
            return value.text;
    }
    return std::nullopt;
}

} // namespace

// Falls back when the platform lookup gives nothing or names a folder that does not exist.
QString realUserHomeDirectory()
{
    const QString home = Platform::realUserHomeDirectory();
    if (!home.isEmpty() && QFileInfo::exists(home))
        return home;
    return Platform::homeDirectory();
}

std::optional<QString> extractEmail(const QString& text)
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}"));
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

// The order of the texts is their order of preference.
std::optional<QString> firstEmail(const QStringList& texts)
{
    for (const QString& text : texts) {
        if (std::optional<QString> address = extractEmail(text))
            return address;
    }
    return std::nullopt;
}

// UUIDs are compared with ZIDENTIFIER by exact text, case included, and keep the caller's spelling
// as keys of the result. detectAccounts passes them in upper case.
QHash<QString, QString> queryEmailsFromAccountsDB(const QStringList& uuids, const Tasks::Control& control)
{
    QHash<QString, QString> result;
    const QString home = realUserHomeDirectory();
    // An address found in the first database is kept; the second is read just for UUIDs still
    // missing.
    for (const char* name : {"Accounts4.sqlite", "Accounts3.sqlite"}) {
        const QString fileName = QLatin1String(name);
        const QString path = home + QStringLiteral("/Library/Accounts/") + fileName;
        if (!QFileInfo::exists(path))
            continue;
        const std::optional<AccountRows> rows = readAccountsDatabase(path, fileName, control);
        if (!rows)
            continue;
        for (const QString& uuid : uuids) {
            if (result.contains(uuid) || !rows->byIdentifier.contains(uuid))
                continue;
            const AccountRow& row = rows->byIdentifier[uuid];
            if (const std::optional<QString> address = firstEmail({row.username, row.description})) {
                result.insert(uuid, *address);
                printLine(QStringLiteral("[Accounts]   ") + uuid + QStringLiteral(" → ") + *address);
                continue;
            }
            // An account without an address of its own may belong to a parent that has one. One
            // level is climbed, no further.
            const auto parent = rows->byKey.constFind(row.parent);
            if (parent == rows->byKey.cend())
                continue;
            if (const std::optional<QString> address = firstEmail({parent->username, parent->description})) {
                result.insert(uuid, *address);
                printLine(QStringLiteral("[Accounts]   ") + uuid + QStringLiteral(" → ") + *address
                    + QStringLiteral(" (父账号)"));
            }
        }
        // For distinct UUIDs equal sizes mean that each has its address. A repeated UUID keeps the
        // result smaller, which costs further lookups but changes no answer.
        if (result.size() == uuids.size())
            break;
    }

    // Runs after a stop request too, since control ends the shell run but is not asked here; the
    // caller must check it before using the result.
    if (result.size() < uuids.size()) {
        const QString mailFolder = home + QStringLiteral("/Library/Mail/V10/");
        for (const QString& uuid : uuids) {
            // The UUID names a folder: only a real one may become a path.
            if (result.contains(uuid) || !isUUID(uuid))
                continue;
            const QString accountFolder = mailFolder + uuid;
            QString fromFile;
            if (const std::optional<QString> address = addressFromAccountPlists(accountFolder, fromFile)) {
                result.insert(uuid, *address);
                printLine(QStringLiteral("[Accounts]   ") + uuid + QStringLiteral(" → ") + *address
                    + QStringLiteral(" (plist:") + fromFile + QLatin1Char(')'));
                continue;
            }
            if (const std::optional<QString> address = addressFromMailboxPlists(accountFolder)) {
                result.insert(uuid, *address);
                printLine(QStringLiteral("[Accounts]   ") + uuid + QStringLiteral(" → ") + *address
                    + QStringLiteral(" (mbox plist)"));
            }
        }
    }
    printLine(QStringLiteral("[Accounts] 最终邮箱映射: ") + debugMap(result));
    return result;
}

} // namespace MailDataScanner
