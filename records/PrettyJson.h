#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <nlohmann/json_fwd.hpp>

// Writes JSON the way the macOS platform encoder does, so files written here
// are byte for byte what the original application writes: keys sorted by their
// UTF-8 bytes, non-ASCII text left as it is, control characters escaped, and in
// the pretty layout two blanks of indent, "key" : value, and an empty array or
// object spread over two line breaks ("[\n\n]").
namespace PrettyJson {

// The platform escapes "/" as "\/" unless told not to; each file format says which.
enum class Slashes { escaped, unescaped };
enum class Layout { pretty, compact };

QByteArray write(const nlohmann::json& value, Slashes slashes, Layout layout = Layout::pretty);

// Appends UTF-8 text as a JSON string exactly as write() writes a string
// value: for writers that lay out a long document without building its tree.
void appendString(QByteArray& out, QByteArrayView utf8, Slashes slashes);

} // namespace PrettyJson
