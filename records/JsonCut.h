#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QThreadPool;

// Cutting a large JSON document at the element boundaries of its long
// top-level arrays, so that the elements can be decoded in parallel. Only the
// extent of each value is found here: the JSON parser still checks every value
// itself, and a caller hands a document that the cut does not understand to
// its ordinary decoder whole.
namespace JsonCut {

struct Span {
    const char* begin = nullptr;
    const char* end = nullptr;
};

struct Member {
    std::string_view key;
    Span value;
    // The elements of an array value whose key the caller asked to split.
    std::optional<std::vector<Span>> elements;
};

// The members of the document's top-level object in their order, the array
// values under the keys that `split` accepts cut into their elements. Null
// when the document does not start with an object, a key is written with
// escapes (it could spell a name the caller looks for) or a value's extent
// cannot be found. What follows the members is left to the parser.
// With a pool, a long array is cut on the pool's free threads and the
// calling one (see Tasks::parallelFor); the cut is the one made without it.
std::optional<std::vector<Member>> cutObject(const QByteArray& document,
                                             const std::function<bool(std::string_view key)>& split,
                                             QThreadPool* pool = nullptr);

// The position after the value that starts at `begin` (blanks before it
// already skipped), or null when its extent cannot be found. Only the extent:
// the value itself is not checked.
const char* valueEnd(const char* begin, const char* end);

// The document with each of `arrays` (values of its members) replaced by "[]".
QByteArray withEmptyArrays(const QByteArray& document, std::vector<Span> arrays);

} // namespace JsonCut
