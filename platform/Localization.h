#pragma once

#include <QString>

#include <initializer_list>

// Every user-visible text is a Chinese literal looked up with the literal itself
// as key, so an untranslated build still shows the right text.
QString L(const char* literal);

// A localized text with one count, written "%lld" in the key. The number is
// substituted once, after lookup, so user data never reaches a format string.
QString L(const char* literal, long long count);

// A localized text with one text argument, written "%@" in the key.
QString L(const char* literal, const QString& value);

// A localized text with several values: each marker ("%lld" or "%@"), in the
// order it appears in the translated text, takes the next value. Values are
// inserted after lookup and never scanned for markers themselves.
QString L(const char* literal, std::initializer_list<QString> values);
