#pragma once

#include <QString>
#include <string>
#include <string_view>

// The text forms of "project.json": the compact encoder and the strict UTF-8 check.
namespace projectjson {

// A JSON string literal: only the quote, the backslash and control characters are escaped
// (\b \t \n \f \r by name, the rest as \u00xx); a lone surrogate becomes \udxxx.
std::string quoted(const QString& text);

// A double for JSON: the shortest round-trip text; throws for NaN and the infinities.
std::string number(double value);

// Throws std::runtime_error naming the first malformed byte (truncated, overlong, surrogate,
// beyond U+10FFFF).
void requireUtf8(std::string_view bytes);

} // namespace projectjson
