#include "platform/Utf8Text.h"

#include <QStringDecoder>

namespace Utf8Text {

std::optional<QString> strict(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Utf8Text
