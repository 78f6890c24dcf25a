#include "records/JsonCut.h"

#include "platform/Tasks.h"

#include <QByteArrayList>
#include <QList>

#include <gtest/gtest.h>

#include <string>

namespace {

// A list element written over several lines, as the pretty writer lays
// records out, with texts that hold what the cut must read over: quotes,
// backslashes, brackets, braces and commas.
QByteArray prettyElement(int n)
{
    const QList<QByteArray> subjects = {
        R"("季度报告 #)" + QByteArray::number(n) + '"',
        R"("a \"quoted\" word, ends in a backslash\\")",
        R"("[brackets], {braces}, \"],\" and \\\"")",
        R"("\\")",
        R"("")",
    };
    return "    {\n      \"id\" : \"mid:" + QByteArray::number(n) + "@example.com\",\n      \"names\" : [\n        \"a,b\",\n        \"{\"\n      ],\n      \"nested\" : {\n        \"x\" : [1, 2, {\"y\" : null}]\n      },\n      \"subject\" : "
        + subjects[n % subjects.size()] + "\n    }";
}

QByteArray elements(int count, const QByteArray& separator)
{
    QList<QByteArray> list;
    for (int n = 0; n < count; ++n)
        list << prettyElement(n);
    return list.join(separator);
}

// Enough elements for a list of several megabytes: cut in pieces with a pool.
constexpr int manyElements = 24000;

QByteArray document(const QByteArray& list)
{
    return "{\n  \"createdAt\" : \"2025-01-01T00:00:00Z\",\n  \"records\" : [\n" + list
        + "\n  ],\n  \"tail\" : [\n    \"]\",\n    {\"z\" : 1}\n  ],\n  \"updatedAt\" : \"2025-01-02T00:00:00Z\"\n}\n";
}

bool splitRecords(std::string_view key)
{
    return key == "records";
}

// The cut as offsets into the document, so that two cuts compare as values.
std::string describe(const QByteArray& bytes, const std::optional<std::vector<JsonCut::Member>>& members)
{
    if (!members)
        return "no cut";
    const auto offset = [&](const char* p) { return std::to_string(p - bytes.constData()); };
    std::string text;
    for (const JsonCut::Member& member : *members) {
        text += std::string(member.key) + "@" + offset(member.value.begin) + "-" + offset(member.value.end);
        if (member.elements) {
            text += " elements " + std::to_string(member.elements->size()) + ":";
            for (const JsonCut::Span& element : *member.elements)
                text += " " + offset(element.begin) + "-" + offset(element.end);
        }
        text += "\n";
    }
    return text;
}

} // namespace

TEST(JsonCut, ALongArrayCutInPiecesOnThePoolIsCutAsOnOneThread)
{
    const QByteArray list = elements(manyElements, ",\n");
    const QByteArray good = document(list);
    ASSERT_GT(good.size(), 4 << 20);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"pretty lines", good},
        {"lines ending in a carriage return", QByteArray(good).replace("\n", "\r\n")},
        {"no line breaks at all", document(elements(manyElements, ",")).replace("\n", " ")},
        {"compact, with texts that hold braces and quotes",
         document(elements(manyElements, ",")).replace("\n", "").replace(" ", "").replace(R"("a,b")", R"("{\"a{")")},
        {"line breaks between elements only",
         document(elements(manyElements, ",\n").replace("\n ", " ").replace("\n\n", "\n"))},
        {"a trailing comma", document(list + ",")},
        {"an empty element between commas",
         QByteArray(good).replace(prettyElement(20000) + ",", prettyElement(20000) + ",,")},
        {"the list not closed", good.left(good.indexOf("\n  ],\n  \"tail\""))},
        {"a bracket closing the list early",
         QByteArray(good).replace(prettyElement(15000), "]" + prettyElement(15000))},
        {"a brace too many", QByteArray(good).replace(prettyElement(9000), prettyElement(9000) + "}")},
        {"an element that does not start a value",
         QByteArray(good).replace(prettyElement(12000), ":" + prettyElement(12000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string alone = describe(c.bytes, JsonCut::cutObject(c.bytes, splitRecords));
        const std::string inPieces = describe(c.bytes, JsonCut::cutObject(c.bytes, splitRecords, &Tasks::userPool()));
        EXPECT_EQ(inPieces, alone);
    }
}

TEST(JsonCut, AListWhoseLineBreaksAreInsideTextsIsNotJsonAndIsNotCutInPieces)
{
    // A raw line break is not allowed inside a JSON text. Here every line
    // break of the list is inside one, so every piece would start inside a
    // text: the cut in pieces gives up (the document goes to the parser
    // whole, which reports it), where the cut on one thread reads over them.
    QByteArray list = elements(manyElements, ",").replace("\n", " ");
    list.replace("\"mid:", "\"line\n  },\n  {break : [mid:");
    const QByteArray bytes = document(list);
    EXPECT_TRUE(JsonCut::cutObject(bytes, splitRecords).has_value());
    EXPECT_FALSE(JsonCut::cutObject(bytes, splitRecords, &Tasks::userPool()).has_value());
}
