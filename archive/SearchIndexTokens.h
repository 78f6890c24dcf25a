#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The two pieces of text knowledge the search database needs beside SQLite's
// own trigram index: a tokenizer for queries of one or two characters, and how
// the trigram index folds letters compared with LIKE's ASCII-only folding.
namespace SearchIndexTokens {

// Registers the tokenizer "tarnwick_short" on the connection. It turns a text
// into every pair of adjacent characters (ASCII letters lower-cased, as LIKE
// compares them; pairs with ASCII white space left out, since a trimmed query
// of two characters never holds any) and single characters: every ASCII one,
// and every other one that starts no pair in the text; each distinct token
// once per text. shortMatch() of a query of one or two characters then finds
// exactly the rows whose LIKE '%q%' holds.
bool registerShortTokenizer(sqlite3* db);

// The token the tokenizer makes of a one- or two-character query.
std::string shortToken(const QString& query);

// The MATCH expression of the texts holding a token of shortToken(): the
// token itself, or for a character beyond ASCII the token and every pair it
// starts (a prefix search).
std::string shortMatch(const std::string& token);

// For every character of query: the single-character tokens of the texts in
// which the trigram index sees that character but LIKE does not (the Kelvin
// sign for "k", "É" for "é"). Empty: the trigram index alone proves every
// match. None: a character the table does not cover, so every match needs
// LIKE's check.
std::optional<std::vector<std::string>> trigramOnlyLookalikes(sqlite3* db, const QString& query);

// Reads how the trigram index folds letters (tens of milliseconds, once per
// process), so that the first query of three or more characters does not.
void prepareTrigramFolding(sqlite3* db);

} // namespace SearchIndexTokens
