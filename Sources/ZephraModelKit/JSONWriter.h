#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Streaming writer for records whose member order is fixed by their format.
// Whole doubles below 2^53 are written without a fraction; others in the
// shortest form that reads back as the same double.
class JSONWriter {
public:
    explicit JSONWriter(JSONWriteOptions options = {});

    JSONWriter& beginObject();
    JSONWriter& endObject();
    JSONWriter& beginArray();
    JSONWriter& endArray();
    JSONWriter& key(std::string_view name);
    JSONWriter& string(std::string_view text);
    JSONWriter& number(double value); // throws JSONError for NaN and infinities
    JSONWriter& boolean(bool value);
    JSONWriter& null();
    JSONWriter& value(const JSONValue& value);

    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

    // Appends the JSON string literal for `text` to `out`.
    static void appendQuoted(std::string& out, std::string_view text, bool escapeSlashes = false);
    static void appendNumber(std::string& out, double value);

private:
    void beforeValue();
    JSONWriteOptions m_options;
    std::string m_out;
    struct Level {
        bool isObject;
        bool first;
    };
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

} // namespace zephra
