#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

#include <optional>

// Attachment names as the scan shows them and the short kind label stored in
// `MailAttachmentRecord::mimeType`. Pure; safe on any thread.
namespace MailDataScanner {

// A readable file name from a raw header parameter, index entry or worker
// name: quotes and blanks trimmed, RFC 2231 and RFC 2047 forms decoded,
// backslashes and a leading bracketed address removed, blanks around dots
// dropped. Empty when no usable name is left.
QString cleanAttachmentName(const QString& raw);

// "PDF 文档", "图片", "文档", "表格", "演示文稿", "压缩/安装包" by extension; else the
// content type when it says more than application/octet-stream; else the
// upper-cased extension, or "附件" without one.
QString mimeTypeGuess(const QString& fileName, const std::optional<QString>& contentType = std::nullopt);

// Whether the extension is one of the eleven image extensions.
bool isImageAttachment(const QString& fileName);

// A quick test whether a message or MIME text names any attachment.
bool mayContainEmbeddedAttachment(const QString& text);

// Attachment names found in a MIME text by its filename= and name=
// parameters, cleaned, without repeats and without images.
QList<MailAttachmentRecord> extractAttachments(const QString& text);

} // namespace MailDataScanner
