// The worker's JSON protocol: requests, replies, their judgement and the errors.
#include "worker/MailWorkerClient.h"

#include "platform/Utf8Text.h"
#include "platform/Localization.h"
#include "records/JsonCoding.h"

#include <QHashFunctions>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace MailWorkerClient {
namespace {

using Json = nlohmann::ordered_json;

// A reply that does not have the declared shape is rejected whole.
struct ShapeError {};

// Converts through UTF-8 bytes with an explicit length, so a NUL character inside the text doesn't
// cut the result short.
std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The value must already be known to be a string: get_ref throws a type error for any other kind,
// so the callers here test is_string first.
QString fromJsonString(const Json& value)
{
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Treats a key that is absent and a key set to null alike, returning nullptr for both. The pointer
// refers into object, so it is usable only while object lives and stays unchanged.
const Json* member(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Missing, null and wrongly typed values all reject the reply; an empty string is accepted.
QString requiredString(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        throw ShapeError{};
    return fromJsonString(*value);
}

// Only an absent or null value gives nullopt. A value of another type throws, so a malformed field
// isn't mistaken for one the worker left out.
std::optional<QString> optionalString(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw ShapeError{};
    return fromJsonString(*value);
}

std::optional<bool> optionalBool(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        throw ShapeError{};
    return value->get<bool>();
}

// Sizes are JSON integers; a fraction or a value beyond 64 bits is no size.
std::optional<qint64> optionalInteger(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    // The library's is_number_integer is true for unsigned numbers as well, hence the second test.
    // Its parser stores -5 as signed, which is read here, and 5 as unsigned, which goes to the
    // range check below.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // Checked before the cast: 9223372036854775807 passes, while 9223372036854775808 fits the
        // unsigned type but not qint64.
        if (number > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw ShapeError{};
        return qint64(number);
    }
    // Reached by strings, booleans and floating-point numbers. Even 12.0 ends here, as does an
    // integer too big for 64 unsigned bits, because the parser turns both into doubles.
    throw ShapeError{};
}

// Keeps an absent list (nullopt) apart from an empty one (a list with no items). A single element
// that is not an object, or that decode rejects, throws and discards the whole list.
template <typename Item, typename Decode>
std::optional<QList<Item>> optionalList(const Json& object, const char* key, Decode decode)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        throw ShapeError{};
    QList<Item> list;
    list.reserve(qsizetype(value->size()));
    for (const Json& element : *value) {
        if (!element.is_object())
            throw ShapeError{};
        list.append(decode(element));
    }
    return list;
}

Attachment decodeAttachment(const Json& object)
{
    return Attachment{
        requiredString(object, "file_name"),
        optionalString(object, "content_type"),
        optionalInteger(object, "estimated_size"),
    };
}

BatchItem decodeBatchItem(const Json& object)
{
    return BatchItem{requiredString(object, "path"), requiredString(object, "text")};
}

// Requires a boolean "ok" and checks the type of every other known field whatever "ok" says. A
// reply with ok false and a malformed field therefore counts as undecodable, not as a failure the
// worker reported. Unknown keys are ignored.
Response decodeShape(const Json& object)
{
    if (!object.is_object())
        throw ShapeError{};
    const Json* ok = member(object, "ok");
    if (!ok || !ok->is_boolean())
        throw ShapeError{};
    Response response;
    response.ok = ok->get<bool>();
    response.preview = optionalString(object, "preview");
    response.isHtml = optionalBool(object, "is_html");
    response.attachments = optionalList<Attachment>(object, "attachments", decodeAttachment);
    response.attachmentDataBase64 = optionalString(object, "attachment_data_base64");
    response.attachmentSize = optionalInteger(object, "attachment_size");
    response.items = optionalList<BatchItem>(object, "items", decodeBatchItem);
    response.error = optionalString(object, "error");
    return response;
}

// Folds both kinds of failure, text that isn't valid JSON and JSON of the wrong shape, into
// nullopt, so ShapeError never leaves this file.
std::optional<Response> decodedOrNothing(const QByteArray& bytes)
{
    try {
        return decodeShape(Json::parse(bytes.constBegin(), bytes.constEnd()));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const ShapeError&) {
        return std::nullopt;
    }
}

} // namespace

// Mixes in whether each optional has a value, because operator== tells a missing content type from
// an empty one, and a missing size from 0. Both would otherwise feed the same value into the hash.
size_t qHash(const Attachment& attachment, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, attachment.fileName);
    seed = combine(seed, attachment.contentType.has_value());
    seed = combine(seed, attachment.contentType.value_or(QString()));
    seed = combine(seed, attachment.estimatedSize.has_value());
    seed = combine(seed, attachment.estimatedSize.value_or(0));
    return seed;
}

// description() reads m_case and m_payload, so m_what must stay declared after them in the class:
// members are initialised in declaration order. Storing the bytes keeps the pointer returned by
// what() valid as long as the exception lives.
WorkerError::WorkerError(Case kind, const QString& payload)
    : m_case(kind)
    , m_payload(payload)
    , m_what(description().toUtf8())
{
}

WorkerError WorkerError::launchFailed(const QString& text) { return {Case::launchFailed, text}; }
WorkerError WorkerError::invalidResponse(const QString& text) { return {Case::invalidResponse, text}; }
WorkerError WorkerError::workerFailed(const QString& text) { return {Case::workerFailed, text}; }
WorkerError WorkerError::workerNotFound() { return {Case::workerNotFound, {}}; }
WorkerError WorkerError::pythonNotFound() { return {Case::pythonNotFound, {}}; }
WorkerError WorkerError::stopped() { return {Case::stopped, {}}; }

WorkerError WorkerError::timedOut(std::chrono::milliseconds waited)
{
    // Rounds up to whole seconds: 4000 ms gives 4, 4001 ms gives 5, and 0 ms is raised to 1.
    const qint64 seconds = std::max<qint64>(1, (waited.count() + 999) / 1000);
    return {Case::timedOut, QString::number(seconds)};
}

WorkerError WorkerError::slowRead(std::chrono::milliseconds waited)
{
    const qint64 seconds = std::max<qint64>(1, (waited.count() + 999) / 1000);
    return {Case::slowRead, QString::number(seconds)};
}

// For the two time cases the payload is the decimal number their factory wrote, turned back into
// an integer to match %lld.
QString WorkerError::description() const
{
    switch (m_case) {
    case Case::launchFailed:
        return L("启动邮件处理 worker 失败：") + m_payload;
    case Case::invalidResponse:
        return L("邮件处理 worker 返回异常：") + m_payload;
    case Case::workerFailed:
        return L("邮件处理 worker 执行失败：") + m_payload;
    case Case::workerNotFound:
        return L("没有找到内置邮件处理 worker。");
    case Case::pythonNotFound:
        return L("没有找到 Python 运行时。发布版本会内置运行时；当前开发版本需要本机 Python。");
    case Case::stopped:
        return L("邮件处理 worker 的请求已停止。");
    case Case::timedOut:
        // Said of the message, not of the worker: it started and works, and
        // other messages are read as before.
        return L("这封邮件太大或结构太复杂，%lld "
                 "秒内没能读完，已停止读取。其他邮件不受影响；归档邮件本身完好，可用“打开归档邮件”查看。",
                 m_payload.toLongLong());
    case Case::slowRead:
        // Said of the read, not of the message: the worker had its time on
        // the clock but not its turn on the processor.
        return L(
            "读取这封邮件用了 %lld 秒还没有读完，已停止读取。这多半是电脑或磁盘正忙，而不是邮件本身的问题：稍后再试一次"
            "通常就能读出来。归档邮件本身完好，可用“打开归档邮件”查看。",
            m_payload.toLongLong());
    }
    return {};
}

// Presence decides what is written, not the value: a partIndex of 0 or an empty string is still
// sent. This object type keeps its keys sorted, so the order of the assignments doesn't affect the
// text.
QByteArray encodeRequest(const Request& request)
{
    nlohmann::json object = nlohmann::json::object();
    object["command"] = utf8(request.command);
    if (request.filePath)
        object["file_path"] = utf8(*request.filePath);
    if (request.messageText)
        object["message_text"] = utf8(*request.messageText);
    if (request.maxBytes)
        object["max_bytes"] = *request.maxBytes;
    if (request.fileName)
        object["file_name"] = utf8(*request.fileName);
    if (request.partIndex)
        object["part_index"] = *request.partIndex;
    if (request.outputPath)
        object["output_path"] = utf8(*request.outputPath);
    // An empty list is sent as an empty array, unlike a list without a value, which leaves the key
    // out.
    if (request.filePaths) {
        nlohmann::json paths = nlohmann::json::array();
        for (const QString& path : *request.filePaths)
            paths.push_back(utf8(path));
        object["file_paths"] = std::move(paths);
    }
    return JsonCoding::encode(object);
}

// Judges only the shape and "ok". A successful reply may still lack the field a command needs, so
// callers must test the optionals they read.
Response decodeResponse(const QByteArray& bytes)
{
    if (std::optional<Response> response = decodedOrNothing(bytes)) {
        if (response->ok)
            return *response;
        // The fallback text stands in only for an absent or null error; an empty error string is
        // passed on as it is.
        throw WorkerError::workerFailed(response->error.value_or(L("未知错误")));
    }
    // Undecodable replies carry their own text as the payload where there is any, so that the
    // message shows what the worker printed. An empty reply gets the fixed sentence below.
    const std::optional<QString> text = Utf8Text::strict(bytes);
    if (text && !text->isEmpty())
        throw WorkerError::invalidResponse(*text);
    // Foundation's description of a decoding error in the Chinese locale.
    throw WorkerError::invalidResponse(L("未能读取数据，因为它的格式不正确。"));
}

} // namespace MailWorkerClient
