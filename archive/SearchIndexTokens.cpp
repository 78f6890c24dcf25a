#include "archive/SearchIndexTokens.h"

#include "mailstore/SqliteStatement.h"

#include <QList>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace SearchIndexTokens {

namespace {

// Lenient UTF-8 decoding: a byte that starts no valid sequence reads as
// U+FFFD, so the same bytes always give the same characters (an FTS5 delete
// must see exactly the tokens of the insert).
char32_t decodeOne(const unsigned char* text, int length, int& at)
{
    const unsigned char lead = text[at];
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int extra = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    if (at + extra >= length) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((text[at + i] & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        code = (code << 6) | (text[at + i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
        ++at;
        return 0xFFFD;
    }
    at += extra + 1;
    return code;
}

void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// LIKE's case rule: ASCII letters only.
char32_t likeFold(char32_t code)
{
    return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
}

bool isAsciiSpace(char32_t code)
{
    return code == ' ' || code == '\t' || code == '\n' || code == '\r' || code == '\v' || code == '\f';
}

struct Character {
    char32_t code;
    int start;
    int end;
};

// Decodes into characters, reusing its storage from one call to the next.
void decode(const char* text, int length, std::vector<Character>& characters)
{
    characters.clear();
    if (!text || length <= 0)
        return;
    if (characters.capacity() < static_cast<size_t>(length))
        characters.reserve(static_cast<size_t>(length));
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    while (at < length) {
        const int start = at;
        const char32_t code = bytes[at] < 0x80 ? bytes[at++] : decodeOne(bytes, length, at);
        characters.push_back({likeFold(code), start, at});
    }
}

// Tokens already given for the current text: an open-addressing set of
// (first, second) pairs, a single character having no second. Slots carry the
// number of the text that filled them, so starting the next text clears
// nothing. The table starts at what a mail's body needs and doubles as tokens
// come: sized by the text's length, a body of a few megabytes (whose pairs
// mostly repeat) took hundreds of megabytes per indexing thread, all cleared.
class SeenTokens {
public:
    void reset(size_t expected)
    {
        nextRound();
        use(tableSize(std::min<size_t>(expected, startingLimit)));
        count = 0;
    }

    bool contains(std::uint64_t key) const
    {
        size_t at = slot(key);
        while (rounds[at] == round) {
            if (keys[at] == key)
                return true;
            at = (at + 1) & mask;
        }
        return false;
    }

    bool insert(std::uint64_t key)
    {
        size_t at = slot(key);
        while (rounds[at] == round) {
            if (keys[at] == key)
                return false;
            at = (at + 1) & mask;
        }
        keys[at] = key;
        rounds[at] = round;
        if (++count * 2 > mask + 1)
            grow();
        return true;
    }

private:
    static constexpr size_t startingLimit = size_t(1) << 15;

    static size_t tableSize(size_t expected)
    {
        size_t size = 64;
        while (size < expected * 2)
            size <<= 1;
        return size;
    }

    void nextRound()
    {
        if (++round == 0) {
            std::fill(rounds.begin(), rounds.end(), 0);
            round = 1;
        }
    }

    // Slots past the size in use keep older rounds' marks, so a table grown
    // for one long text serves the next ones without being cleared.
    void use(size_t size)
    {
        if (size > keys.size()) {
            keys.resize(size);
            rounds.resize(size, 0);
        }
        mask = size - 1;
        shift = 64 - std::countr_zero(size);
    }

    void grow()
    {
        std::vector<std::uint64_t> held;
        held.reserve(count);
        for (size_t at = 0; at <= mask; ++at) {
            if (rounds[at] == round)
                held.push_back(keys[at]);
        }
        const size_t size = (mask + 1) * 2;
        nextRound();
        use(size);
        for (const std::uint64_t key : held) {
            size_t at = slot(key);
            while (rounds[at] == round)
                at = (at + 1) & mask;
            keys[at] = key;
            rounds[at] = round;
        }
    }

    size_t slot(std::uint64_t key) const
    {
        // The top bits of the product: they depend on every bit of the key.
        // Lower bits depend only on the key's low bits (the second character),
        // and the single characters, whose low half is all ones, then fell
        // into a handful of slots and probed long runs.
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
    }

    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> rounds;
    std::uint32_t round = 0;
    size_t count = 0;
    size_t mask = 0;
    int shift = 63;
};

// Second halves of keys that no character has: a single character, and the
// mark that a character starts a pair.
constexpr std::uint64_t noSecond = 0xFFFFFFFFu;
constexpr std::uint64_t startsPair = 0xFFFFFFFEu;

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int createShortTokenizer(void*, const char**, int, Fts5Tokenizer** tokenizer)
{
    // Stateless: any non-null handle will do.
    static int handle = 0;
    *tokenizer = reinterpret_cast<Fts5Tokenizer*>(&handle);
    return SQLITE_OK;
}

void deleteShortTokenizer(Fts5Tokenizer*) {}

int tokenizeShort(Fts5Tokenizer*, void* context, int flags, const char* text, int length, TokenCallback deliver)
{
    thread_local std::vector<Character> decoded;
    decode(text, length, decoded);
    const std::vector<Character>& characters = decoded;
    std::string token;
    const auto give = [&](const Character& first, const Character* second) {
        token.clear();
        appendUtf8(token, first.code);
        if (second)
            appendUtf8(token, second->code);
        return deliver(context, 0, token.data(), static_cast<int>(token.size()), first.start,
                    second ? second->end : first.end);
    };
    if (!(flags & FTS5_TOKENIZE_DOCUMENT)) {
        // A query phrase stands for one token.
        if (characters.size() == 1)
            return give(characters[0], nullptr);
        if (characters.size() == 2)
            return give(characters[0], &characters[1]);
        return SQLITE_OK;
    }
    // A character beyond ASCII that starts a pair in this text is found by a
    // prefix search over its pairs, so it gets a single token only when it
    // starts none (the second pass); writing every distinct character of every
    // text cost about as much as writing all its pairs. ASCII characters keep
    // theirs: a prefix search for "e" would merge many long lists.
    thread_local SeenTokens seen;
    seen.reset(characters.size() * 3);
    bool someStartNoPair = false;
    for (size_t i = 0; i < characters.size(); ++i) {
        const Character& first = characters[i];
        if (isAsciiSpace(first.code))
            continue;
        if (first.code < 0x80 && seen.insert((std::uint64_t(first.code) << 32) | noSecond)) {
            if (const int result = give(first, nullptr); result != SQLITE_OK)
                return result;
        }
        if (i + 1 < characters.size() && !isAsciiSpace(characters[i + 1].code)) {
            seen.insert((std::uint64_t(first.code) << 32) | startsPair);
            if (seen.insert((std::uint64_t(first.code) << 32) | characters[i + 1].code)) {
                if (const int result = give(first, &characters[i + 1]); result != SQLITE_OK)
                    return result;
            }
        } else if (first.code >= 0x80) {
            someStartNoPair = true;
        }
    }
    for (size_t i = 0; someStartNoPair && i < characters.size(); ++i) {
        const Character& first = characters[i];
        if (first.code < 0x80 || (i + 1 < characters.size() && !isAsciiSpace(characters[i + 1].code)))
            continue;
        if (!seen.contains((std::uint64_t(first.code) << 32) | startsPair)
            && seen.insert((std::uint64_t(first.code) << 32) | noSecond)) {
            if (const int result = give(first, nullptr); result != SQLITE_OK)
                return result;
        }
    }
    return SQLITE_OK;
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    const SqliteStatement statement(db, "SELECT fts5(?1);");
    if (!statement)
        return nullptr;
    sqlite3_bind_pointer(statement.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement.get());
    return api;
}

// Nothing beyond the first two planes has letter case, and SQLite's folding
// leaves those characters alone.
constexpr char32_t foldTableEnd = 0x20000;

// How SQLite's trigram tokenizer (case-insensitive, its default) folds each
// character of the first two planes, read from the tokenizer itself so the
// table always matches the SQLite in use.
struct TrigramFolding {
    bool complete = false;
    std::vector<char32_t> fold;                                   // by character
    std::unordered_map<char32_t, std::vector<char32_t>> members; // by folded character

    explicit TrigramFolding(sqlite3* db)
    {
        fts5_api* api = fts5Api(db);
        if (!api || api->iVersion < 2)
            return;
        void* userData = nullptr;
        fts5_tokenizer trigram{};
        if (api->xFindTokenizer(api, "trigram", &userData, &trigram) != SQLITE_OK)
            return;
        Fts5Tokenizer* tokenizer = nullptr;
        if (trigram.xCreate(userData, nullptr, 0, &tokenizer) != SQLITE_OK)
            return;
        // Each character three times and a space: every fourth trigram is the
        // folded character three times.
        std::vector<char32_t> codes;
        std::string text;
        for (char32_t code = 1; code < foldTableEnd; ++code) {
            if (code >= 0xD800 && code < 0xE000)
                continue;
            codes.push_back(code);
            for (int i = 0; i < 3; ++i)
                appendUtf8(text, code);
            text += ' ';
        }
        struct Reading {
            const std::vector<char32_t>* codes;
            std::vector<char32_t>* fold;
            size_t token = 0;
        } reading{&codes, &fold, 0};
        fold.assign(foldTableEnd, 0);
        const TokenCallback collect = [](void* context, int, const char* token, int length, int, int) {
            auto* reading = static_cast<Reading*>(context);
            const size_t at = reading->token++;
            if (at % 4 != 0 || at / 4 >= reading->codes->size())
                return SQLITE_OK;
            int offset = 0;
            const char32_t folded = decodeOne(reinterpret_cast<const unsigned char*>(token), length, offset);
            (*reading->fold)[(*reading->codes)[at / 4]] = folded;
            return SQLITE_OK;
        };
        const int result = trigram.xTokenize(tokenizer, &reading, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                             static_cast<int>(text.size()), collect);
        trigram.xDelete(tokenizer);
        if (result != SQLITE_OK)
            return;
        for (const char32_t code : codes) {
            if (fold[code] == 0)
                return;
            members[fold[code]].push_back(code);
        }
        complete = true;
    }
};

const TrigramFolding& trigramFolding(sqlite3* db)
{
    static std::once_flag once;
    static const TrigramFolding* folding = nullptr;
    std::call_once(once, [db] { folding = new TrigramFolding(db); });
    return *folding;
}

std::u32string codePoints(const QString& text)
{
    std::u32string codes;
    for (const char32_t code : text.toUcs4())
        codes += code;
    return codes;
}

} // namespace

bool registerShortTokenizer(sqlite3* db)
{
    fts5_api* api = fts5Api(db);
    if (!api)
        return false;
    fts5_tokenizer tokenizer{createShortTokenizer, deleteShortTokenizer, tokenizeShort};
    return api->xCreateTokenizer(api, "tarnwick_short", nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

std::string shortToken(const QString& query)
{
    std::string token;
    for (const char32_t code : codePoints(query))
        appendUtf8(token, likeFold(code));
    return token;
}

std::string shortMatch(const std::string& token)
{
    std::string expression = "\"";
    for (const char byte : token) {
        expression += byte;
        if (byte == '"')
            expression += '"';
    }
    expression += '"';
    int at = 0;
    const char32_t first = token.empty() ? 0 : decodeOne(reinterpret_cast<const unsigned char*>(token.data()),
                                                          static_cast<int>(token.size()), at);
    if (first >= 0x80 && static_cast<size_t>(at) == token.size())
        expression += " *";
    return expression;
}

void prepareTrigramFolding(sqlite3* db)
{
    trigramFolding(db);
}

std::optional<std::vector<std::string>> trigramOnlyLookalikes(sqlite3* db, const QString& query)
{
    const TrigramFolding& folding = trigramFolding(db);
    if (!folding.complete)
        return std::nullopt;
    std::vector<std::string> tokens;
    for (const char32_t code : codePoints(query)) {
        if (code == 0 || code >= foldTableEnd || (code >= 0xD800 && code < 0xE000))
            return std::nullopt;
        const auto group = folding.members.find(folding.fold[code]);
        if (group == folding.members.end())
            return std::nullopt;
        for (const char32_t other : group->second) {
            if (likeFold(other) == likeFold(code))
                continue;
            std::string token;
            appendUtf8(token, likeFold(other));
            if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(token);
        }
    }
    return tokens;
}

} // namespace SearchIndexTokens
