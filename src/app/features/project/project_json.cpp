/*
 * Turns Qt text and doubles into the compact JSON pieces the project encoder joins, and checks and
 * decodes "project.json" on the way back. quoted() and utf8() share one surrogate rule through
 * appendUtf8, so a name written into the JSON and the same name used as an archive entry come out
 * as the same bytes. decodeObject runs requireUtf8 first, refuses a byte order mark, then lets
 * nlohmann parse with a callback that drops everything nested below kMaxDepth. requireDepth can
 * then walk the result with an explicit stack in walkDepth, so neither step recurses as deep as
 * the input nests.
 */
#include "features/project/project_json.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/number_text.h"

namespace projectjson {

namespace {

// Picks the 1 to 4 byte form by range; for example U+00E9 takes the two-byte branch:
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9. Both callers replace lone surrogates first,
// because the three-byte branch would otherwise emit them unchanged.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendEscape(std::string& out, unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += hex[(unit >> shift) & 0xF];
    }
}

} // namespace

std::string utf8(const QString& text) {
    std::string out;
    // One byte per UTF-16 unit is a lower bound; non-ASCII text grows past it.
    out.reserve(static_cast<std::size_t>(text.size()));
    const auto n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        // A high surrogate directly followed by a low one is one code point above U+FFFF, and both
        // units are consumed; a high one at the end or before anything else falls to the else
        // branch.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else {
            // A lone surrogate becomes U+FFFD, written as EF BF BD.
            appendUtf8(out, QChar::isSurrogate(unit) ? char32_t{0xFFFD} : char32_t{unit});
        }
    }
    return out;
}

std::string quoted(const QString& text) {
    std::string out;
    // Two extra bytes for the surrounding quotes.
    out.reserve(static_cast<std::size_t>(text.size()) + 2);
    out += '"';
    const auto n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        // Pairs are handled before the switch, so no surrogate unit reaches the escape cases
        // below.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
            continue;
        }
        switch (unit) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\t': out += "\\t"; break;
        case u'\n': out += "\\n"; break;
        case u'\f': out += "\\f"; break;
        case u'\r': out += "\\r"; break;
        default:
            if (unit < 0x20) {
                appendEscape(out, unit);
            } else if (QChar::isSurrogate(unit)) {
                appendUtf8(out, 0xFFFD);
            } else {
                appendUtf8(out, unit);
            }
        }
    }
    out += '"';
    return out;
}

std::string number(double value) {
    if (!std::isfinite(value)) {
        // The non-finite text goes into the message only, since JSON has no literal for it.
        throw std::runtime_error("Converting object to an encodable object failed: " + numberText(value));
    }
    return numberText(value);
}

void requireUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto fail = [&](std::size_t at) {
        throw std::runtime_error("FormatException: Invalid UTF-8 byte (at offset " + std::to_string(at) + ")");
    };
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte sets the length, its payload bits and the smallest code point that length
        // may carry, so overlong forms can be told apart.
        int length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if ((b & 0xE0) == 0xC0) {
            // Example: C0 80 decodes to 0, below the minimum 0x80, and is refused at the lead
            // byte's offset.
            length = 2, c = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (10xxxxxx) in lead position or any byte F8 to FF lands here.
            fail(i);
        }
        for (int k = 1; k < length; ++k) {
            // A sequence cut off by the end of input or broken by a non-continuation byte is
            // reported at that byte's offset.
            if (i + static_cast<std::size_t>(k) >= n || (p[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80) {
                fail(i + static_cast<std::size_t>(k));
            }
            c = (c << 6) | (p[i + static_cast<std::size_t>(k)] & 0x3F);
        }
        // F4 90 80 80 decodes to 0x110000 and is refused as beyond U+10FFFF; ED A0 80 decodes to
        // 0xD800 and is refused as a surrogate.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            fail(i);
        }
        i += static_cast<std::size_t>(length);
    }
}

nlohmann::json::object_t decodeObject(const std::string& text) {
    requireUtf8(text);
    if (text.starts_with("\xEF\xBB\xBF")) {
        // A byte order mark is no JSON; the parser would pass over it.
        throw std::runtime_error("FormatException: Unexpected character (at character 1)");
    }
    nlohmann::json decoded;
    try {
        // Nothing below the first container past kMaxDepth is kept: that container stays, empty,
        // so that requireDepth still refuses the project, and the value stays small however deep
        // the text goes.
        decoded = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            return depth <= kMaxDepth;
        });
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("FormatException: ") + e.what());
    }
    // A top-level array, string or number parses fine but is refused here with its type name.
    if (!decoded.is_object()) {
        throw std::runtime_error(std::string("The project is a JSON ") + decoded.type_name() + ", not an object");
    }
    // Moves the object map out of the parsed value instead of copying it.
    return std::move(decoded.get_ref<nlohmann::json::object_t&>());
}

namespace {

// Depth-first over an explicit stack of (value, depth) pairs; scalars are skipped so only
// containers count, and each child gets its parent's depth plus one, e.g. object, array, object
// gives depth 3.
void walkDepth(std::vector<std::pair<const nlohmann::json*, int>>& pending, int maxDepth) {
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        if (depth > maxDepth) {
            throw std::runtime_error("The project nests values more than " + std::to_string(maxDepth) +
                                     " levels deep");
        }
        for (const nlohmann::json& child : *value) {
            pending.emplace_back(&child, depth + 1);
        }
    }
}

} // namespace

void requireDepth(const nlohmann::json& value, int maxDepth) {
    // The value itself counts as depth 1.
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    walkDepth(pending, maxDepth);
}

void requireDepth(const nlohmann::json::object_t& object, int maxDepth) {
    // The object stands for a container at depth 1 with no json wrapper, so a limit below 1 fails
    // at once even for an empty object, and its members start at depth 2.
    if (maxDepth < 1) {
        throw std::runtime_error("The project nests values more than " + std::to_string(maxDepth) + " levels deep");
    }
    std::vector<std::pair<const nlohmann::json*, int>> pending;
    for (const auto& [key, value] : object) {
        pending.emplace_back(&value, 2);
    }
    walkDepth(pending, maxDepth);
}

} // namespace projectjson
