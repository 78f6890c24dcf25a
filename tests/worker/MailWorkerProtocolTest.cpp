/*
 * Checks the message format on both sides by calling the encoder, the decoder and the error type
 * directly, with no worker script set up. Replies given as raw bytes go through decodeResponse,
 * which either returns a Response or throws a WorkerError whose kind and payload are compared.
 * Requests go the other way: encodeRequest turns them into JSON, which is parsed again here to
 * check its keys and values. The remaining tests fix the texts that users see for errors and the
 * equality that attachments need inside a set. The tests share only constants and a helper, so
 * they can run in any order.
 */
#include "worker/MailWorkerClient.h"

#include <QSet>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

using namespace MailWorkerClient;

namespace {

// Expected payload when a reply is empty or is not UTF-8, so that there is no text to show. Other
// undecodable replies are expected to come back as their own text.
const QString undecodableText = QStringLiteral("未能读取数据，因为它的格式不正确。");

// Gives the top-level keys only; keys of nested objects are not gathered. The result is a set, so
// comparisons do not depend on the order in which the encoder writes the keys. Malformed JSON
// makes the parse throw, which fails the calling test.
std::set<std::string> keysOf(const QByteArray& json)
{
    std::set<std::string> keys;
    // Kept in a named variable because items() only refers to the object: looping over the items
    // of a temporary would read a destroyed value.
    const nlohmann::json object = nlohmann::json::parse(json.toStdString());
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

} // namespace

// A reply is taken or refused as a whole: one wrongly typed or incomplete field refuses it even
// when ok is true.
TEST(WorkerProtocol, RepliesAreJudgedWhole)
{
    enum class Outcome { accepted, workerFailed, invalidResponse };
    struct Case {
        const char* name;
        QByteArray reply;
        Outcome outcome;
        // Compared only when decoding throws, so accepted cases leave it empty.
        QString errorText;
    };
    // The order of the checks shows in the last case: ok is false, yet attachments of the wrong
    // type make the reply invalidResponse and not workerFailed. A failure without an error key
    // gets the stock text, while an empty error text stays empty. Refused text keeps its white
    // space, as " not json \n" shows.
    const Case cases[] = {
        {"only ok true", R"({"ok":true})", Outcome::accepted, {}},
        {"white space around the object", " \r\n{\"ok\":true}\r\n", Outcome::accepted, {}},
        {"unknown keys are ignored", R"({"ok":true,"pid":7,"preview":null})", Outcome::accepted, {}},
        {"only ok false", R"({"ok":false})", Outcome::workerFailed, QStringLiteral("未知错误")},
        {"ok false keeps the worker's text even with a preview", R"({"ok":false,"error":"坏了","preview":"x"})",
            Outcome::workerFailed, QStringLiteral("坏了")},
        {"ok false with an empty error text", R"({"ok":false,"error":""})", Outcome::workerFailed, QString()},
        {"empty reply", "", Outcome::invalidResponse, undecodableText},
        {"bytes that are not UTF-8", "\xff\xfe{", Outcome::invalidResponse, undecodableText},
        {"text that is not JSON is kept untrimmed", " not json \n", Outcome::invalidResponse,
            QStringLiteral(" not json \n")},
        {"ok null", R"({"ok":null})", Outcome::invalidResponse, QStringLiteral(R"({"ok":null})")},
        {"ok missing", R"({"preview":"x"})", Outcome::invalidResponse, QStringLiteral(R"({"preview":"x"})")},
        {"ok as text", R"({"ok":"true"})", Outcome::invalidResponse, QStringLiteral(R"({"ok":"true"})")},
        {"top level array", "[true]", Outcome::invalidResponse, QStringLiteral("[true]")},
        {"two objects", R"({"ok":true}{"ok":true})", Outcome::invalidResponse,
            QStringLiteral(R"({"ok":true}{"ok":true})")},
        {"attachment without a name", R"({"ok":true,"attachments":[{"content_type":"a/b"}]})",
            Outcome::invalidResponse, QStringLiteral(R"({"ok":true,"attachments":[{"content_type":"a/b"}]})")},
        {"size with a fraction", R"({"ok":true,"attachments":[{"file_name":"a","estimated_size":1.5}]})",
            Outcome::invalidResponse,
            QStringLiteral(R"({"ok":true,"attachments":[{"file_name":"a","estimated_size":1.5}]})")},
        {"batch item without text", R"({"ok":true,"items":[{"path":"/a"}]})", Outcome::invalidResponse,
            QStringLiteral(R"({"ok":true,"items":[{"path":"/a"}]})")},
        {"preview of the wrong type", R"({"ok":true,"preview":3})", Outcome::invalidResponse,
            QStringLiteral(R"({"ok":true,"preview":3})")},
        {"a malformed failure is undecodable first", R"({"ok":false,"attachments":5})", Outcome::invalidResponse,
            QStringLiteral(R"({"ok":false,"attachments":5})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeResponse(c.reply);
            // Reached only when nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(c.outcome, Outcome::accepted);
        } catch (const WorkerError& error) {
            // Rules out accepted before the two-way choice below, which would otherwise treat it
            // as invalidResponse. Being an ASSERT, it also ends the whole test, leaving later
            // cases unrun.
            ASSERT_NE(c.outcome, Outcome::accepted) << error.what();
            EXPECT_EQ(error.kind(), c.outcome == Outcome::workerFailed ? WorkerError::Case::workerFailed
                                                                         : WorkerError::Case::invalidResponse);
            EXPECT_EQ(error.payload(), c.errorText);
        }
    }
}

TEST(WorkerProtocol, AcceptedReplyCarriesEveryField)
{
    // The first size is 2^53 + 1, which a double cannot hold: a decoder that went through floating
    // point would give 9007199254740992 and fail.
    const Response response = decodeResponse(R"({"ok":true,"preview":"你好","is_html":false,
        "attachments":[{"file_name":"报告.pdf","content_type":"application/pdf","estimated_size":9007199254740993},
                       {"file_name":"b","content_type":null}],
        "attachment_data_base64":"QUJD","items":[{"path":"/m/1.emlx","text":"正文"}],"error":null})");
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.preview, QStringLiteral("你好"));
    EXPECT_EQ(response.isHtml, false);
    ASSERT_TRUE(response.attachments);
    // Stops the test before at(0) and at(1) could reach past the end of a shorter list.
    ASSERT_EQ(response.attachments->size(), 2);
    EXPECT_EQ(response.attachments->at(0),
        (Attachment{QStringLiteral("报告.pdf"), QStringLiteral("application/pdf"), 9007199254740993LL}));
    // A null content_type and an absent estimated_size both end up as unset.
    EXPECT_EQ(response.attachments->at(1), (Attachment{QStringLiteral("b"), std::nullopt, std::nullopt}));
    EXPECT_EQ(response.attachmentDataBase64, QStringLiteral("QUJD"));
    ASSERT_TRUE(response.items);
    // value(0) gives a default item when the list is empty, so that case fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(response.items->value(0), (BatchItem{QStringLiteral("/m/1.emlx"), QStringLiteral("正文")}));
    EXPECT_FALSE(response.error);

    // The smallest accepted reply: fields it does not mention must not appear set.
    const Response bare = decodeResponse(R"({"ok":true})");
    EXPECT_FALSE(bare.preview || bare.isHtml || bare.attachments || bare.attachmentDataBase64 || bare.items
        || bare.error);
}

TEST(WorkerProtocol, RequestsCarryOnlyTheirCommandsKeys)
{
    struct Case {
        const char* name;
        Request request;
        std::set<std::string> keys;
    };
    // In each Request the second value is the single path, the fourth the byte limit, the fifth
    // the attachment name and the last the list of paths. The batch command sends file_paths in
    // place of file_path.
    const Case cases[] = {
        {"preview", Request{"preview", QStringLiteral("/m/1.emlx"), {}, previewMaxBytes, {}, {}},
            {"command", "file_path", "max_bytes"}},
        {"attachments", Request{"attachments", QStringLiteral("/m/1.emlx"), {}, attachmentsMaxBytes, {}, {}},
            {"command", "file_path", "max_bytes"}},
        {"bodytext_batch", Request{"bodytext_batch", {}, {}, bodyTextMaxBytes, {}, QStringList{"/a", "/b"}},
            {"command", "file_paths", "max_bytes"}},
        {"attachment_data",
            Request{"attachment_data", QStringLiteral("/m/1.emlx"), {}, attachmentDataMaxBytes, QStringLiteral("a.pdf"), {}},
            {"command", "file_path", "max_bytes", "file_name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray json = encodeRequest(c.request);
        EXPECT_FALSE(json.contains('\n'));
        // Unset fields must be left out, not written as null. The plain byte search works because
        // no value in these cases contains that word.
        EXPECT_FALSE(json.contains("null"));
        // Exact equality, so an extra key fails as well as a missing one.
        EXPECT_EQ(keysOf(json), c.keys);
    }
}

TEST(WorkerProtocol, RequestValuesSurviveTheRoundTrip)
{
    // Mixes Chinese characters with quotes and a backslash, which JSON must escape; the path
    // really ends in "q"\1.emlx.
    const QString path = QStringLiteral("/Users/李雷/Library/Mail/V10/收件箱.mbox/\"q\"\\1.emlx");
    const QByteArray json
        = encodeRequest(Request{"attachment_data", path, {}, attachmentDataMaxBytes, QStringLiteral("报告 1.pdf"), {}});
    const auto object = nlohmann::json::parse(json.toStdString());
    EXPECT_EQ(QString::fromStdString(object["file_path"].get<std::string>()), path);
    EXPECT_EQ(QString::fromStdString(object["file_name"].get<std::string>()), QStringLiteral("报告 1.pdf"));
    // Written as a number, 200 × 1024 × 1024, so that a change to attachmentDataMaxBytes is
    // noticed here.
    EXPECT_EQ(object["max_bytes"].get<long long>(), 209715200);
    EXPECT_EQ(object["command"], "attachment_data");
}

TEST(WorkerProtocol, ErrorDescriptionsFollowTheirPrefix)
{
    struct Case {
        WorkerError error;
        QString description;
    };
    // An empty payload leaves the bare prefix. Of the two waits, 154000 ms is exactly 154 seconds
    // and must not be rounded further, while 300 ms must read 1 and not 0.
    const Case cases[] = {
        {WorkerError::launchFailed({}), QStringLiteral("启动邮件处理 worker 失败：")},
        {WorkerError::launchFailed(QStringLiteral("worker 超时")),
         QStringLiteral("启动邮件处理 worker 失败：worker 超时")},
        {WorkerError::invalidResponse(QStringLiteral("x")), QStringLiteral("邮件处理 worker 返回异常：x")},
        {WorkerError::workerFailed(QStringLiteral("未知错误")), QStringLiteral("邮件处理 worker 执行失败：未知错误")},
        {WorkerError::workerNotFound(), QStringLiteral("没有找到内置邮件处理 worker。")},
        {WorkerError::pythonNotFound(),
         QStringLiteral("没有找到 Python 运行时。发布版本会内置运行时；当前开发版本需要本机 Python。")},
        // The time waited, in whole seconds rounded up.
        {WorkerError::timedOut(std::chrono::milliseconds(154000)),
         QStringLiteral("这封邮件太大或结构太复杂，154 "
                        "秒内没能读完，已停止读取。其他邮件不受影响；归档邮件本身完好，可用“打开归档邮件”查看。")},
        {WorkerError::timedOut(std::chrono::milliseconds(300)),
         QStringLiteral("这封邮件太大或结构太复杂，1 "
                        "秒内没能读完，已停止读取。其他邮件不受影响；归档邮件本身完好，可用“打开归档邮件”查看。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EXPECT_EQ(c.error.description(), c.description);
        // what() must carry the same text in UTF-8, so code that catches a plain std::exception
        // can still report it.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.description);
    }
}

TEST(WorkerProtocol, AttachmentsCompareOverAllFields)
{
    const Attachment plain{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), 10};
    // Two equal entries and two that each differ from them in a single unset field: four go in and
    // three stay. Equality that ignored the content type or the size could merge more of them.
    QSet<Attachment> set{plain, plain, Attachment{QStringLiteral("a.pdf"), std::nullopt, 10},
        Attachment{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), std::nullopt}};
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(plain));
}
