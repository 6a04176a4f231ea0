#pragma once

#include <QString>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The text forms of "project.json": the compact encoder, the strict UTF-8 check and the decoder.
namespace projectjson {

// Containers nested deeper than this are refused: the format needs three (the project, its
// track list, a track), and anything that walks a value recursively must stay far from the
// end of the stack.
constexpr int kMaxDepth = 8;

// A JSON string literal: only the quote, the backslash and control characters are escaped
// (\b \t \n \f \r by name, the rest as \u00xx). A lone surrogate, which has no UTF-8 form and
// whose \udxxx escape strict readers (ours included) refuse, is written as U+FFFD.
std::string quoted(const QString& text);

// UTF-8 of a text with every lone surrogate as U+FFFD, the same rule as quoted(): archive entry
// names and the names in "project.json" agree.
std::string utf8(const QString& text);

// A double for JSON: the shortest round-trip text; throws for NaN and the infinities.
std::string number(double value);

// Throws std::runtime_error naming the first malformed byte (truncated, overlong, surrogate,
// beyond U+10FFFF).
void requireUtf8(std::string_view bytes);

// "project.json" decoded: strict UTF-8, no byte order mark, one JSON object. Throws
// std::runtime_error with a readable text. Containers deeper than kMaxDepth + 1 are not built
// (the one at kMaxDepth + 1 is kept empty, for requireDepth to refuse), so neither memory nor
// any recursion grows with the nesting of the text.
nlohmann::json::object_t decodeObject(const std::string& text);

// Throws std::runtime_error when containers nest deeper than `maxDepth` (the value itself
// counts as one). Walks without recursion.
void requireDepth(const nlohmann::json& value, int maxDepth = kMaxDepth);
void requireDepth(const nlohmann::json::object_t& object, int maxDepth = kMaxDepth);

} // namespace projectjson
