/*
 * Checks what an account works out from its members, how accounts compare and hash, and how they
 * are written to JSON and read back. The tests start from one plain IMAP account, or from one
 * valid JSON object, and change a little at a time, so that a failure points to one rule. Equality
 * also serves the JSON tests, where an account read back must equal the one written.
 */
#include "records/MailAccount.h"

#include <QSet>
#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using MailDataScanner::FolderInfo;
using MailDataScanner::MailAccount;

namespace {

const QString kUuid = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// The base account has no folders, note or linked address, and its prefix is the scheme followed
// by the UUID, which is the part uuid() has to give back.
MailAccount realAccount()
{
    MailAccount account;
    account.urlPrefix = QStringLiteral("imap://") + kUuid;
    account.emailAddress = QStringLiteral("anna@example.com");
    account.scheme = QStringLiteral("imap");
    return account;
}

} // namespace

TEST(MailAccount, ComputedMembers)
{
    MailAccount account = realAccount();
    EXPECT_EQ(account.id(), account.urlPrefix);
    EXPECT_EQ(account.uuid(), kUuid);
    EXPECT_EQ(account.displayName(), QStringLiteral("anna@example.com"));
    EXPECT_TRUE(account.isIMAP());
    EXPECT_EQ(account.distinguishedLabel(), QStringLiteral("anna@example.com"));

    // The scheme is compared with its case: "IMAP" does not count as "imap".
    account.scheme = QStringLiteral("IMAP");
    EXPECT_FALSE(account.isIMAP());
    account.scheme.clear();
    EXPECT_FALSE(account.isIMAP());
}

TEST(MailAccount, DistinguishedLabelMarksOnlyLocalStores)
{
    MailAccount real = realAccount();
    // For an account that is no local store, the linked address takes the place of its own,
    // without a suffix.
    real.linkedAccountEmail = QStringLiteral("owner@example.com");
    EXPECT_EQ(real.distinguishedLabel(), QStringLiteral("owner@example.com"));

    MailAccount linked = realAccount();
    linked.isLocalStore = true;
    linked.scheme = QStringLiteral("local");
    linked.emailAddress = QStringLiteral("Example · 本地归档");
    linked.linkedAccountEmail = QStringLiteral("anna@example.com");
    EXPECT_EQ(linked.distinguishedLabel(), QStringLiteral("anna@example.com（Mail 本机归档文件夹）"));

    // Without a linked address the store's own name is used, and the suffix is added even though
    // that name already ends in a bracketed remark.
    linked.linkedAccountEmail.reset();
    linked.emailAddress = QStringLiteral("本地邮箱（我的 Mac 上）");
    EXPECT_EQ(linked.distinguishedLabel(), QStringLiteral("本地邮箱（我的 Mac 上）（Mail 本机归档文件夹）"));
}

TEST(MailAccount, EqualityCoversEveryFieldAndFolderOrder)
{
    MailAccount a = realAccount();
    a.folders = {{QStringLiteral("Work"), 3}, {QStringLiteral("Home"), 2}};
    MailAccount b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    // The same two folders the other way round make a different account, so code that builds the
    // list has to keep a stable order.
    b.folders = {{QStringLiteral("Home"), 2}, {QStringLiteral("Work"), 3}};
    EXPECT_NE(a, b);

    b = a;
    // A null QString inside the optional still counts as a value, so it differs from the empty
    // optional in the other account.
    b.duplicationNote = QString();
    EXPECT_NE(a, b) << "an empty note is not an absent note";

    b = a;
    b.linkedAccountEmail = QStringLiteral("x@example.com");
    EXPECT_NE(a, b);

    // "é" composed and decomposed are one address.
    a.emailAddress = QString::fromUtf8("ren\u00e9@example.com");
    // One address has U+00E9, the other an e followed by U+0301. Equality takes them as the same,
    // so the hash has to agree: with two hashes the set could keep both accounts and have size 2.
    b = a;
    b.emailAddress = QString::fromUtf8("rene\u0301@example.com");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<MailAccount>({a, b}).size(), 1);
}

TEST(MailAccount, JsonLeavesAbsentOptionalsOut)
{
    MailAccount account = realAccount();
    account.folders = {{QStringLiteral("工作"), 12}};
    const nlohmann::json json = account;
    EXPECT_FALSE(json.contains("duplicationNote"));
    EXPECT_FALSE(json.contains("linkedAccountEmail"));
    EXPECT_TRUE(json.at("folders").is_array());
    EXPECT_EQ(json.at("folders").at(0).at("count"), 12);
    EXPECT_EQ(json.at("isLocalStore"), false);
    EXPECT_EQ(json.get<MailAccount>(), account);

    // An empty folder list is written as [], not left out, because reading demands the member. The
    // ordered JSON type is a separate type, so the conversion has to work for both.
    account.folders.clear();
    account.duplicationNote = QStringLiteral("与「b@example.com」高度重复（70%），很可能是冗余副本");
    account.linkedAccountEmail = QStringLiteral("b@example.com");
    const nlohmann::ordered_json ordered = account;
    EXPECT_EQ(ordered.at("folders"), nlohmann::ordered_json::array());
    EXPECT_EQ(ordered.get<MailAccount>(), account);
}

TEST(MailAccount, JsonReadingIsStrict)
{
    // A valid object with both optional members absent and one unknown member, which reading
    // passes over.
    const auto base = nlohmann::json::parse(R"({"urlPrefix":"imap://X","emailAddress":"a@b.c",
        "folders":[{"name":"Work","count":2}],"isLocalStore":false,"scheme":"imap","extra":1})");
    const MailAccount read = base.get<MailAccount>();
    EXPECT_FALSE(read.duplicationNote.has_value());
    EXPECT_FALSE(read.linkedAccountEmail.has_value());
    ASSERT_EQ(read.folders.size(), 1);
    EXPECT_EQ(read.folders.first(), (FolderInfo{QStringLiteral("Work"), 2}));

    nlohmann::json nulls = base;
    // An explicit null reads as an absent value, though for a required member such as urlPrefix it
    // is an error.
    nulls["duplicationNote"] = nullptr;
    nulls["linkedAccountEmail"] = nullptr;
    EXPECT_FALSE(nulls.get<MailAccount>().duplicationNote.has_value());

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
    };
    // One fault per case, made on a fresh copy of the valid object. The fractional count needs a
    // check of its own in the reading code: the library's plain conversion to an integer would
    // quietly turn 2.5 into 2.
    const std::vector<Case> cases = {
        {"no scheme", [](nlohmann::json& j) { j.erase("scheme"); }},
        {"no isLocalStore", [](nlohmann::json& j) { j.erase("isLocalStore"); }},
        {"no folders", [](nlohmann::json& j) { j.erase("folders"); }},
        {"null urlPrefix", [](nlohmann::json& j) { j["urlPrefix"] = nullptr; }},
        {"numeric address", [](nlohmann::json& j) { j["emailAddress"] = 5; }},
        {"string flag", [](nlohmann::json& j) { j["isLocalStore"] = "false"; }},
        {"fractional count", [](nlohmann::json& j) { j["folders"][0]["count"] = 2.5; }},
        {"folder without name", [](nlohmann::json& j) { j["folders"][0].erase("name"); }},
        {"note of wrong type", [](nlohmann::json& j) { j["duplicationNote"] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json damaged = base;
        c.damage(damaged);
        EXPECT_THROW(damaged.get<MailAccount>(), nlohmann::json::exception);
    }
}
