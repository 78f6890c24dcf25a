/*
 * Decodes, checks and mends UTF-8: the check walks the raw bytes without building a string, and
 * mending runs it first so that only damaged text is decoded and encoded again.
 */
#include "platform/Utf8Text.h"

#include <QStringDecoder>

#include <cstring>

namespace Utf8Text {

std::optional<QString> strict(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens on conversion to QString, so the named type matters: hasError() below must
    // be asked after it.
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isValid(const char* begin, const char* end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* const stop = reinterpret_cast<const unsigned char*>(end);
    while (p < stop) {
        // Runs of ASCII eight bytes at a time.
        while (stop - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            // One high bit among the eight bytes means a non-ASCII byte, left to the bytewise code
            // below.
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= stop)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte sets the length and narrows the second byte: E0 80 80 would be overlong,
        // ED A0 80 a surrogate, F4 90 80 80 is U+110000.
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is checked first, so a cut-short sequence is not read past the end.
        if (stop - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

QByteArray repaired(const QByteArray& data)
{
    if (isValid(data.constBegin(), data.constEnd()))
        return data;
    return QString::fromUtf8(data).toUtf8();
}

} // namespace Utf8Text
