/*
 * Checks how an archived message is assigned to an account group, as a key for grouping and a
 * title for display. A record's own account name comes first; without one, the folders and
 * addresses of the known accounts are searched for a single clear owner, and failing that the
 * record is unclassified. User rules can then merge groups, and the library and the overview treat
 * local folders differently there. Small builders create the accounts and records, so a case shows
 * just the fields it depends on.
 */
#include "records/CorvaneModels.h"
#include "state/ArchiveAccountScope.h"
#include "state/overview/ArchivedOverview.h"

#include <gtest/gtest.h>

using MailDataScanner::FolderInfo;
using MailDataScanner::MailAccount;

namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// The linked address is optional and separate from emailAddress, and the scope steps below depend
// on whether it is present. Folder names are stored as given, without trimming, so the matching
// has to cope with spelling.
MailAccount account(const char* prefix, const char* address, QStringList folders = {}, bool localStore = false,
                    std::optional<QString> linked = std::nullopt)
{
    MailAccount a;
    a.urlPrefix = S(prefix);
    a.emailAddress = S(address);
    for (const QString& name : folders)
        a.folders.append(FolderInfo{name, 1});
    a.isLocalStore = localStore;
    a.linkedAccountEmail = std::move(linked);
    return a;
}

// No account name and a blank one are different inputs: keyAndTitle gives the blank one its own
// title, while a missing name leads to the search through the accounts.
ArchivedEmailRecord archived(std::optional<QString> accountName, const char* mailbox, const char* sender = "",
                             const char* recipients = "")
{
    ArchivedEmailRecord r;
    r.accountName = std::move(accountName);
    r.mailbox = S(mailbox);
    r.sender = S(sender);
    r.recipients = S(recipients);
    return r;
}

TEST(AccountScope, CanonicalKeyTrimsAndLowerCases)
{
    // Only the outer white space is removed; the space inside "Work Account" stays in the key.
    // Text that is blank after trimming gets the unclassified key, without the "mail-account:"
    // prefix.
    EXPECT_EQ(ArchiveAccountScope::canonicalKey(S("  Work Account \n")), S("mail-account:work account"));
    EXPECT_EQ(ArchiveAccountScope::canonicalKey(S("")), S("legacy-unclassified"));
    EXPECT_EQ(ArchiveAccountScope::canonicalKey(S(" \t ")), S("legacy-unclassified"));
}

TEST(AccountScope, MailboxDisplayNames)
{
    struct Case {
        const char* name;
        const char* display;
    };
    // Known names are recognised after trimming and without regard to case. The match is on the
    // whole name, so "Sent Mail" and "Junk E-mail" pass through unchanged. Unknown names come back
    // trimmed, and blank ones become "Mail".
    const Case cases[] = {
        {"  INBOX ", "收件箱"},      {"Deleted Messages", "废纸篓"}, {"Sent Items", "已发送"}, {"sent", "已发送"},
        {"Archive", "Mail 归档邮箱"}, {"Drafts", "草稿"},            {"spam", "垃圾邮件"},     {"Sent Mail", "Sent Mail"},
        {"Junk E-mail", "Junk E-mail"}, {"  Projects  ", "Projects"}, {"", "Mail"},           {"   ", "Mail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MailboxDisplayName::string(S(c.name)), S(c.display));
    }
}

TEST(AccountScope, KeyAndTitleTakesTheFirstStepThatAnswers)
{
    // A local store's title ends with this suffix, and its key carries the same suffix in lower
    // case, because keys are lower-cased as a whole.
    const QString suffix = MailDataScanner::localStoreTitleSuffix();
    const MailAccount work = account("imap://W", "work@example.com", {S("INBOX")});
    const MailAccount store = account("local://S", "本机", {S("Projects"), S("Sent Messages")}, true,
                                      S("owner@example.com"));
    // Shares the folder "Projects" with the store above, so when both are present the folder alone
    // no longer names one owner.
    const MailAccount store2 = account("local://T", "本机2", {S("Projects")}, true, S("other@example.com"));
    const MailAccount plain = account("local://P", "本机3", {S("Receipts")}, true);
    const MailAccount shortAddr = account("imap://B", "b@example.com");
    const MailAccount longAddr = account("imap://A", "ab@example.com");
    struct Case {
        const char* name;
        ArchivedEmailRecord record;
        QList<MailAccount> accounts;
        ArchiveScope expected;
    };
    const Case cases[] = {
        {"an account name wins", archived(S("Work"), "Projects", "owner@example.com"), {work, store},
         {S("mail-account:work"), S("Work")}},
        {"a blank account name is unclassified under its own title", archived(S("  "), "INBOX"), {work},
         {S("legacy-unclassified"), S("  ")}},
        {"the one linked local store owning the folder", archived(std::nullopt, " projects"), {work, store},
         {S("mail-account:owner@example.com") + suffix.toLower(), S("owner@example.com") + suffix}},
        {"a folder matched by display name", archived(std::nullopt, "sent items"), {store},
         {S("mail-account:owner@example.com") + suffix.toLower(), S("owner@example.com") + suffix}},
        {"two owning stores fall to the address step", archived(std::nullopt, "Projects", "x@y", "work@example.com"),
         {work, store, store2}, {S("mail-account:work@example.com"), S("work@example.com")}},
        {"the first account in order whose address occurs wins", archived(std::nullopt, "X", "", "ab@example.com"),
         {shortAddr, longAddr}, {S("mail-account:b@example.com"), S("b@example.com")}},
        {"a store without a linked address is never found by address", archived(std::nullopt, "X", "本机3"),
         {plain}, {S("legacy-unclassified"), S("未归类归档")}},
        {"the one folder owner without a link", archived(std::nullopt, "Receipts"), {plain, work},
         {S("mail-account:本机3") + suffix.toLower(), S("本机3") + suffix}},
        {"of two folder owners the one with a link", archived(std::nullopt, "INBOX"),
         {work, account("local://L", "本机4", {S("Inbox")}, false, S("l@example.com"))},
         {S("mail-account:l@example.com"), S("l@example.com")}},
        {"two folder owners both linked", archived(std::nullopt, "INBOX"),
         {account("local://L", "a", {S("Inbox")}, false, S("l@example.com")),
          account("local://M", "b", {S("INBOX")}, false, S("m@example.com"))},
         {S("legacy-unclassified"), S("未归类归档")}},
        {"nobody claims it", archived(std::nullopt, "Nowhere"), {work}, {S("legacy-unclassified"), S("未归类归档")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchiveAccountScope::keyAndTitle(c.record, c.accounts), c.expected);
    }
}

TEST(AccountScope, ExternalFolderOwnerOnlyForRecordsWithoutAnAccount)
{
    const MailAccount store = account("local://S", "本机", {S("Projects")}, true, S("owner@example.com"));
    EXPECT_TRUE(ArchiveAccountScope::externalArchiveFolderOwner(archived(std::nullopt, "Projects"), {store}));
    // A blank account name counts as none here, so the folder's owner is still looked up.
    EXPECT_TRUE(ArchiveAccountScope::externalArchiveFolderOwner(archived(S(" "), "Projects"), {store}));
    EXPECT_FALSE(ArchiveAccountScope::externalArchiveFolderOwner(archived(S("Work"), "Projects"), {store}));
    EXPECT_FALSE(ArchiveAccountScope::externalArchiveFolderOwner(archived(std::nullopt, "Other"), {store}));
}

// A store's folder owns a record's mailbox when both have the same display
// name or the same trimmed, lower-cased name.
TEST(AccountScope, FolderMatchesByDisplayNameOrTrimmedName)
{
    struct Case {
        const char* folder;
        const char* mailbox;
        bool owns;
    };
    // "Sent Messages" and "Sent" differ as names but share the display name 已发送. "Projects" and
    // "Project" share neither form, which shows that a common beginning is not enough.
    const Case cases[] = {
        {"Sent Messages", "Sent", true},  {"projects", " Projects", true}, {"已发送", "sent items", true},
        {"Sent Messages", "Inbox", false}, {"Projects", "Project", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " / " + c.mailbox);
        const MailAccount store = account("local://S", "本机", {S(c.folder)}, true, S("owner@example.com"));
        EXPECT_EQ(ArchiveAccountScope::externalArchiveFolderOwner(archived(std::nullopt, c.mailbox), {store}).has_value(),
                  c.owns);
    }
}

TEST(AccountScope, OverviewScopeKeepsALocalFolderOutOfMergedGroups)
{
    const QString suffix = MailDataScanner::localStoreTitleSuffix();
    const MailAccount store = account("local://S", "本机", {S("Projects")}, true, S("owner@example.com"));
    const QString storeKey = S("mail-account:owner@example.com") + suffix.toLower();
    // Rules map a scope key to a group name, so the key has to match exactly, including the
    // lower-cased suffix of the store.
    const QHash<QString, QString> rules{{storeKey, S("家庭")}, {S("mail-account:work"), S("工作")}};
    const ArchivedEmailRecord local = archived(std::nullopt, "Projects");
    // The library's scope follows the rule; the overview keeps the store's own.
    EXPECT_EQ(ArchiveAccountScope::scopeWithRules(local, {store}, rules).key, S("usergroup:家庭"));
    EXPECT_EQ(ArchivedOverview::scope(local, {store}, rules).key, storeKey);
    // A record with its own account name still follows the rule in the overview: "Work" gives the
    // key mail-account:work, which the rule turns into the group 工作.
    EXPECT_EQ(ArchivedOverview::scope(archived(S("Work"), "INBOX"), {store}, rules),
              (ArchiveScope{S("usergroup:工作"), S("工作")}));
}

} // namespace
