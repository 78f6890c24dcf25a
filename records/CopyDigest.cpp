/*
 * Hashes a byte array and returns the digest as hexadecimal text.
 */
#include "records/CopyDigest.h"

namespace CopyDigest {

QByteArray of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, algorithm).toHex();
}

} // namespace CopyDigest
