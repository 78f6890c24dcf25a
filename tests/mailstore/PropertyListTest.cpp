/*
 * Checks that property lists are measured for nesting and size, and refused when they exceed the
 * bounds or are malformed. The helpers assemble binary lists byte by byte, because cycles, false
 * counts and bad references have to be written by hand. The tests first give such bytes to
 * propertyListWithinBounds, then write files to a temporary folder and read them through
 * readPropertyListDictionary. Lists made by libplist serve as the ordinary case in both forms.
 */
#include "mailstore/PropertyList.h"

#include "mailstore/RecordBuilding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include <sys/stat.h>

using namespace MailDataScanner;

namespace {

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, and the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // The path must contain a slash, since what stands before the last one is created as the
    // folder.
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray bigEndian(quint64 value, int length)
{
    QByteArray bytes(length, '\0');
    // Fills from the last byte backwards: 258 in four bytes becomes 00 00 01 02. Bits that do not
    // fit the length are dropped.
    for (int i = length - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

// A binary property list from encoded objects, with four-byte offsets and
// references.
QByteArray binaryPlist(const QList<QByteArray>& objects, quint64 top)
{
    // The header is 8 bytes long, so the first object's offset is 8.
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        out += bigEndian(offset, 4);
    // The trailer has to be exactly 32 bytes: six zeros, the two widths (offsets and references,
    // four bytes each), then three eight-byte numbers.
    out += QByteArray(6, '\0') + char(4) + char(4);
    out += bigEndian(quint64(objects.size()), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return out;
}

// The count is passed apart from the references because a dictionary counts pairs, and so that a
// test can claim more entries than it writes. Two entries give an array the marker A2; 20 give AF,
// then 12 for a four-byte integer, then 00 00 00 14.
QByteArray container(uchar type, const QList<quint64>& references, qsizetype count)
{
    QByteArray object;
    if (count < 15) {
        object += char(type << 4 | count);
    } else {
        object += char(type << 4 | 0x0F);
        object += char(0x12);
        object += bigEndian(quint64(count), 4);
    }
    for (quint64 reference : references)
        object += bigEndian(reference, 4);
    return object;
}

QByteArray array(const QList<quint64>& references)
{
    return container(0xA, references, references.size());
}

QByteArray dictionary(const QList<quint64>& keys, const QList<quint64>& values)
{
    // All key references come before all value references, so the count is half of what is
    // written.
    return container(0xD, keys + values, keys.size());
}

QByteArray asciiString(const QByteArray& text)
{
    return char(0x50 | text.size()) + text; // short texts only
}

// Arrays nested `depth` deep, each holding the next.
QByteArray nestedBinary(int depth)
{
    // Object i refers to object i + 1 and the last is empty: depth 3 gives {1}, {2}, {}. Building
    // it in a loop keeps great depths off the stack here.
    QList<QByteArray> objects;
    for (int i = 0; i + 1 < depth; ++i)
        objects.append(array({quint64(i + 1)}));
    objects.append(array({}));
    return binaryPlist(objects, 0);
}

QByteArray nestedXml(int depth)
{
    // The plist element is a level of its own, so a depth of 2 measures as three.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
        + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>\n";
}

QByteArray libraryBinary(plist_t dict)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // Copies the bytes, so the library's buffer can be freed before returning.
    const QByteArray out(bytes, qsizetype(length));
    std::free(bytes);
    return out;
}

} // namespace

TEST(PropertyList, BoundsAreCheckedOnTheBytesBeforeParsing)
{
    // The byte 09 encodes true, a leaf without references.
    const QList<QByteArray> keyAndTrue{asciiString("k"), QByteArray(1, char(0x09))};
    struct Case {
        const char* name;
        QByteArray bytes;
        bool within;
    };
    // All rows are judged against a limit of three levels. In the last one, header and objects
    // take 14 bytes, so cutting at 20 falls inside the offset table and the trailer is gone.
    const Case cases[] = {
        {"XML three deep", nestedXml(2), true}, // plist, array, array
        {"XML four deep", nestedXml(3), false},
        {"XML: self-closing elements do not nest", "<plist><dict><key>a</key><true/><array/></dict></plist>", true},
        {"XML: markup in comments and CDATA is text",
            "<?xml version=\"1.0\"?><!-- <dict><dict><dict> --><plist><string><![CDATA[<a><b><c>]]></string></plist>",
            true},
        {"XML: a quoted > in an attribute", "<plist version=\">\"><dict><dict/></dict></plist>", true},
        {"XML: a declaration with an internal subset", "<!DOCTYPE plist [<!ENTITY x \">\">]><plist><dict/></plist>", true},
        {"XML: markup never closed", "<plist><dict", false},
        {"XML: more closing than opening elements", "</dict></dict><plist/>", false},
        {"binary three deep", nestedBinary(3), true},
        {"binary four deep", nestedBinary(4), false},
        {"binary dictionary of leaves", binaryPlist({dictionary({1}, {2}), keyAndTrue[0], keyAndTrue[1]}, 0), true},
        {"binary shared object is measured once",
            binaryPlist({array({1, 1, 1}), array({2, 2}), array({})}, 0), true},
        {"binary long count form", binaryPlist({container(0xA, QList<quint64>(20, 1), 20), QByteArray(1, char(0x09))}, 0),
            true},
        {"binary cycle", binaryPlist({array({1}), array({0})}, 0), false},
        {"binary object that holds itself", binaryPlist({array({0})}, 0), false},
        {"binary reference out of range", binaryPlist({array({7})}, 0), false},
        {"binary count beyond the bytes", binaryPlist({container(0xA, {}, 1000)}, 0), false},
        {"binary top object out of range", binaryPlist({array({})}, 3), false},
        {"binary cut short", nestedBinary(2).left(20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(propertyListWithinBounds(c.bytes, 3), c.within);
    }
}

TEST(PropertyList, DeeplyNestedFilesAreRefusedWithoutCrashing)
{
    QTemporaryDir dir;
    // Deep enough that a parser calling itself for each level could exhaust the stack, so the
    // refusal has to come before parsing.
    constexpr int depth = 200000;
    writeFile(dir.filePath("xml.plist"), nestedXml(depth));
    writeFile(dir.filePath("binary.plist"), nestedBinary(depth));
    EXPECT_FALSE(readPropertyListDictionary(dir.filePath("xml.plist")).has_value());
    EXPECT_FALSE(readPropertyListDictionary(dir.filePath("binary.plist")).has_value());

    // A mailbox whose Info.plist is one of them is simply not imported.
    const QString mailbox = dir.filePath("Deep.mbox");
    writeFile(mailbox + "/Info.plist", nestedXml(depth));
    writeFile(mailbox + "/Data/Messages/1.emlx", "1\nx");
    EXPECT_FALSE(importedMailboxFlag(mailbox + "/Data/Messages/1.emlx"));
}

TEST(PropertyList, OrdinaryFilesReadInBothFormsAndOddFilesAreRefused)
{
    QTemporaryDir dir;
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "MailboxHasBeenImported", plist_new_bool(1));
    plist_t nested = plist_new_dict();
    // Wraps from the inside out: each new dictionary takes the previous one as "next", and the
    // last one made is the outermost.
    for (int i = 0; i < 40; ++i) { // within the bound; levels past 32 are dropped
        plist_t inner = plist_new_dict();
        plist_dict_set_item(inner, "next", nested);
        nested = inner;
    }
    plist_dict_set_item(dict, "Nested", nested);
    char* xml = nullptr;
    uint32_t xmlLength = 0;
    plist_to_xml(dict, &xml, &xmlLength);
    writeFile(dir.filePath("xml.plist"), QByteArray(xml, qsizetype(xmlLength)));
    std::free(xml);
    writeFile(dir.filePath("binary.plist"), libraryBinary(dict));
    // Frees the nested dictionaries too, as plist_dict_set_item handed them over to their parents.
    plist_free(dict);
    for (const char* name : {"xml.plist", "binary.plist"}) {
        SCOPED_TRACE(name);
        const auto read = readPropertyListDictionary(dir.filePath(name));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->value("MailboxHasBeenImported"), QVariant(true));
        EXPECT_TRUE(read->value("Nested").toMap().contains("next"));
    }

    // Opening a pipe that has no writer can block for good, so a reader that did not check the
    // file's type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.plist")).constData(), 0600), 0);
    EXPECT_FALSE(readPropertyListDictionary(dir.filePath("fifo.plist")).has_value());
    // The padding alone fills the limit and the 22 bytes of markup exceed it. The small file below
    // has the same markup and 1000 spaces, which shows that size, not trailing space, is what gets
    // refused.
    const QByteArray padding(int(propertyListByteLimit), ' ');
    writeFile(dir.filePath("large.plist"), "<plist><dict/></plist>" + padding);
    EXPECT_FALSE(readPropertyListDictionary(dir.filePath("large.plist")).has_value());
    writeFile(dir.filePath("small.plist"), "<plist><dict/></plist>" + padding.left(1000));
    EXPECT_TRUE(readPropertyListDictionary(dir.filePath("small.plist")).has_value());
}
