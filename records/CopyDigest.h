#pragma once

#include <QByteArray>
#include <QCryptographicHash>

// What tells an archived copy by its content: its BLAKE2b-256 in hexadecimal
// (as strong as SHA-256 and more than twice as fast here, where every copy of
// an archive run is digested). The archive run keeps it with each record;
// whoever asks whether two copies hold one message compares it.
namespace CopyDigest {

inline constexpr QCryptographicHash::Algorithm algorithm = QCryptographicHash::Blake2b_256;

QByteArray of(const QByteArray& bytes);

} // namespace CopyDigest
