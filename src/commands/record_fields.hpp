// The fields of each catalogue record: names and types in the order the record's array
// form lists them, which ones an object must hold, and what an error calls the record.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::cmd {

enum class FieldType : std::uint8_t { Text, OptText, U32, U64, F32, Category };

enum class Rec : std::uint8_t { Site, Mod, Category, List };

struct RecordFields {
    const char* expectation;  // the record as a type error names it
    const char* array_form;   // the same, for an array of the wrong length
    int count;
    const char* const* names;
    const FieldType* types;
    std::uint32_t required;  // bit i: field i must be present
    // Position of a key among the fields, from 1; 0 when it is none of them. Exact,
    // case-sensitive: "ID" is another key than "id".
    int (*match)(std::string_view);
};

const RecordFields& fields_of(Rec r);

}  // namespace corvane::cmd
