// Reading the catalogue's records straight from a reply body, through the JSON
// library's SAX events: no document is built.
#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/record_fields.hpp"
#include "commands/record_value.hpp"
#include "commands/records.hpp"
#include "http/json_body.hpp"

namespace corvane::cmd {
namespace {

// How many frames push may still take: push refuses the frame that would bring this to 0, and each
// close gives one back.
constexpr int kNestingAllowance = 128;

// The records a frame of the reader can fill.
enum class Rec : std::uint8_t { Site, Mod, Category };

// Maps a record type to its Rec tag; any type other than SiteInfo or ModInfo maps to
// Rec::Category.
template <class R>
constexpr Rec rec_of() {
    if constexpr (std::is_same_v<R, SiteInfo>)
        return Rec::Site;
    else if constexpr (std::is_same_v<R, ModInfo>)
        return Rec::Mod;
    else
        return Rec::Category;
}

// Calls `f` with std::type_identity of the record `rec` names.
template <class F>
decltype(auto) with_record(Rec rec, F&& f) {
    // Every call of f must return one type for all three records, since the return type is deduced
    // from every return; a value outside the enum falls through to CategoryInfo.
    switch (rec) {
        case Rec::Site:
            return f(std::type_identity<SiteInfo>{});
        case Rec::Mod:
            return f(std::type_identity<ModInfo>{});
        case Rec::Category:
            break;
    }
    return f(std::type_identity<CategoryInfo>{});
}

// For example, Rec::Mod gives "struct ModInfo", the wording of the length and type errors.
std::string expectation(Rec rec) {
    return with_record(rec, [](auto t) {
        return std::string("struct ") + RecordFields<typename decltype(t)::type>::name;
    });
}

// Number of rows of the record: 4 for SiteInfo, 10 for ModInfo, 5 for CategoryInfo; this is the
// exact length its array form must have.
int field_count(Rec rec) {
    return with_record(rec, [](auto t) {
        return static_cast<int>(RecordFields<typename decltype(t)::type>::fields.size());
    });
}

// What a type error says a field of this kind expects.
const char* expected_for(FieldType kind) {
    // Text and OptText both fall to the default, so a type error names either of them "a string".
    switch (kind) {
        case FieldType::U32:
            return "u32";
        case FieldType::U64:
            return "u64";
        case FieldType::F32:
            return "f32";
        case FieldType::Category:
            return "struct CategoryInfo";
        default:
            return "a string";
    }
}

// The SAX handler: a small stack of frames (the list, a mod, its category at the
// deepest), each filling one record through that record's field rows, fed by
// nlohmann's events. Values of undeclared keys are skipped by depth counting.

class RecordReader {
  public:
    // The reader keeps only a view of body, which must outlive it; list_root true wants an array
    // of mods at the root, false wants one SiteInfo.
    RecordReader(std::string_view body, bool list_root) : body_(body), list_root_(list_root) {}

    std::size_t consumed = 0;  // characters the parser has taken from the body
    // The results: site when list_root is false, list otherwise, and error holding the message
    // once any event has returned false.
    SiteInfo site;
    std::vector<ModInfo> list;
    std::string error;

    // nlohmann SAX interface -------------------------------------------------------------
    bool null() { return scalar(Value{Value::Null}); }
    // No store overload accepts a boolean, so outside a skipped value it always ends in an invalid
    // type error.
    bool boolean(bool b) {
        Value v{Value::Bool};
        v.boolean = b;
        return scalar(v);
    }
    // The raw text "-0" lives only during this call, which is long enough, since scalar stores or
    // describes the value before returning.
    bool number_integer(std::int64_t n) {
        number_ = true;
        if (n == 0) {
            // Only "-0" reaches here with 0: it is a floating-point number.
            std::string raw = "-0";
            Value v{Value::Float};
            v.floating = -0.0;
            v.text = &raw;
            return scalar(v);
        }
        Value v{Value::Negative};
        v.negative = n;
        return scalar(v);
    }
    bool number_unsigned(std::uint64_t n) {
        number_ = true;
        Value v{Value::Unsigned};
        v.unsigned_value = n;
        return scalar(v);
    }
    // Value::text points at a non-const string, so the parser's const raw text is copied; describe
    // uses these digits as the body wrote them.
    bool number_float(double d, const std::string& raw) {
        number_ = true;
        std::string copy = raw;
        Value v{Value::Float};
        v.floating = d;
        v.text = &copy;
        return scalar(v);
    }
    // The string slots move out of s, so the parser's buffer is taken rather than copied.
    bool string(std::string& s) {
        Value v{Value::String};
        v.text = &s;
        return scalar(v);
    }
    bool binary(Json::binary_t&) { return true; }  // never produced by the JSON format

    bool start_object(std::size_t) { return open(Value::Map); }
    bool start_array(std::size_t) { return open(Value::Sequence); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // An unknown key sets skip_next_, and its value, scalar or container, is then dropped whole;
    // no duplicate check is made for unknown keys.
    bool key(std::string& k) {
        number_ = false;
        if (skip_depth_ > 0)
            return true;
        // Keys come only inside objects, and the list is always an array: a record.
        Frame& f = frames_[depth_ - 1];
        const int field =
            with_record(f.rec, [&](auto t) { return field_index<typename decltype(t)::type>(k); });
        if (field < 0) {
            skip_next_ = true;
            return true;
        }
        // A bit is set only after a field's value was stored, so seeing the same known key twice
        // in one object fails here.
        if (f.seen & (1u << field))
            return fail_here("duplicate field `" + k + "`");
        f.pending = field;
        return true;
    }

    // Returning false stops the parser; the message comes from parse_error_text with the position
    // it reports.
    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& ex) {
        error = http::parse_error_text(body_, position, ex);
        return false;
    }

  private:
    // One level of the reader; seen holds bit i once row i was filled in object form, and ten rows
    // fit in its 32 bits.
    struct Frame {
        bool list = false;       // the list of mods rather than a record
        Rec rec = Rec::Site;     // the record filled, when not the list
        void* record = nullptr;  // that record
        int in_parent = -1;      // the field of the enclosing record it fills, if any
        bool array_form = false;
        std::uint32_t seen = 0;
        int pending = -1;  // object form: the field whose value comes next
        int count = 0;     // array form: elements read
    };

    // When the character before pos is a digit the number reached that point, so pos stays where
    // it is.
    bool fail_here(std::string text) {
        std::size_t pos = consumed;
        // Numbers are known only after the character behind them was read.
        if (number_ && pos > 0 && pos <= body_.size() &&
            (body_[pos - 1] < '0' || body_[pos - 1] > '9')) {
            --pos;
        }
        error = std::move(text) + http::position_suffix(body_, pos);
        return false;
    }

    // An invalid type is a wrong kind of value; an invalid value is the right kind out of range,
    // such as -1 for a u64.
    bool invalid_type(const Value& v, std::string_view expected) {
        return fail_here("invalid type: " + describe(v) + ", expected " + std::string(expected));
    }
    bool invalid_value(const Value& v, std::string_view expected) {
        return fail_here("invalid value: " + describe(v) + ", expected " + std::string(expected));
    }

    // Which field of the innermost record the next value fills, or -1 after an error.
    int target_field(Frame& f) {
        // In object form key has set pending, because a value after an unknown key never gets
        // here.
        if (!f.array_form)
            return f.pending;
        // For example, a SiteInfo written as a five-element array fails at its fifth element.
        if (f.count == field_count(f.rec)) {
            fail_here("trailing characters");
            return -1;
        }
        return f.count;
    }

    // Object form marks the row as seen and waits for the next key; array form moves on to the
    // next row.
    void field_done(Frame& f, int field) {
        if (f.array_form) {
            ++f.count;
        } else {
            f.seen |= 1u << field;
            f.pending = -1;
        }
    }

    // frames_ has four slots, and the records push three at most: the list, a mod and its
    // category, whose fields open nothing.
    bool push(Frame frame) {
        if (allowance_ - 1 == 0)
            return fail_here("recursion limit exceeded");
        --allowance_;
        frames_[depth_++] = frame;
        return true;
    }
    // in_parent is the row of the enclosing record that the new one fills; it is -1 for the root
    // site and for each mod.
    bool push_record(Rec rec, void* record, bool array_form, int in_parent = -1) {
        Frame f;
        f.rec = rec;
        f.record = record;
        f.array_form = array_form;
        f.in_parent = in_parent;
        return push(f);
    }

    // number_ is set for this value so that fail_here knows whether to step back one.
    bool scalar(const Value& v) {
        number_ = v.kind == Value::Negative || v.kind == Value::Unsigned || v.kind == Value::Float;
        if (skip_depth_ > 0)
            return true;
        // A scalar after an unknown key is the whole skipped value, so the flag is cleared here.
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        // A scalar at the root is refused; for example, the body 42 read as site info fails
        // expecting "struct SiteInfo".
        if (depth_ == 0)
            return invalid_type(v, list_root_ ? "a sequence" : expectation(Rec::Site));
        Frame& f = frames_[depth_ - 1];
        if (f.list)
            return invalid_type(v, expectation(Rec::Mod));
        int field = target_field(f);
        if (field < 0)
            return false;
        if (!assign(f, field, v))
            return false;
        field_done(f, field);
        return true;
    }

    // Inside a skipped value each opening only deepens the count, so the matching close brings it
    // back to zero.
    bool open(Value::Kind kind) {
        number_ = false;
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            // The skipped container counts as depth 1, and its own close ends the skip.
            skip_depth_ = 1;
            return true;
        }
        const bool array_form = kind == Value::Sequence;
        if (depth_ == 0) {
            // The mod list root must be an array, while a SiteInfo root may come in object or
            // array form.
            if (list_root_) {
                if (!array_form)
                    return invalid_type(Value{kind}, "a sequence");
                Frame f;
                f.list = true;
                f.array_form = true;
                return push(f);
            }
            return push_record(Rec::Site, &site, array_form);
        }
        Frame& f = frames_[depth_ - 1];
        if (f.list) {
            // Each mod starts from defaults, and its frame points at current_mod_ until its close
            // moves it into list.
            current_mod_ = ModInfo{};
            return push_record(Rec::Mod, &current_mod_, array_form);
        }
        int field = target_field(f);
        if (field < 0)
            return false;
        // A field whose member is a record opens it; any other refuses the container.
        return with_record(f.rec, [&](auto t) {
            using R = typename decltype(t)::type;
            const Field<R>& row = RecordFields<R>::fields[static_cast<std::size_t>(field)];
            return std::visit(
                [&](auto member) {
                    auto& slot = static_cast<R*>(f.record)->*member;
                    using Slot = std::remove_reference_t<decltype(slot)>;
                    if constexpr (std::is_same_v<Slot, CategoryInfo>) {
                        // Only ModInfo::category has a record member, and each record picks its
                        // own form: a mod object may carry its category as an array.
                        return push_record(rec_of<Slot>(), &slot, array_form, field);
                    } else {
                        return invalid_type(Value{kind}, expected_for(row.kind()));
                    }
                },
                row.member);
        });
    }

    // Closing a skipped container only lowers the count; the form checks below run only for record
    // frames.
    bool close() {
        number_ = false;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame f = frames_[depth_ - 1];
        if (!f.list) {
            if (f.array_form) {
                // Extra elements were already refused by target_field, so only a short array is
                // caught here, such as 9 elements for a ModInfo.
                if (f.count < field_count(f.rec)) {
                    return fail_here("invalid length " + std::to_string(f.count) + ", expected " +
                                     expectation(f.rec) + " with " +
                                     std::to_string(field_count(f.rec)) + " elements");
                }
            } else if (const char* missing = first_missing(f)) {
                return fail_here(std::string("missing field `") + missing + "`");
            }
        }
        // The frame was copied before this pop, so it stays readable while the parent frame is
        // updated.
        --depth_;
        ++allowance_;
        if (!f.list && f.rec == Rec::Mod) {
            list.push_back(std::move(current_mod_));
        } else if (f.in_parent >= 0) {
            field_done(frames_[depth_ - 1], f.in_parent);
        }
        return true;
    }

    // The first required field an object form left out, or nullptr.
    static const char* first_missing(const Frame& f) {
        // Optional texts are not required, so the SiteInfo object {"site_name":"x"} passes; rows
        // are checked in order, so {} reports site_name.
        return with_record(f.rec, [&](auto t) -> const char* {
            const auto& fields = RecordFields<typename decltype(t)::type>::fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].required() && !(f.seen & (1u << i)))
                    return fields[i].name;
            }
            return nullptr;
        });
    }

    // std::visit picks the store overload from the member's type in the field's row.
    bool assign(Frame& f, int field, const Value& v) {
        return with_record(f.rec, [&](auto t) {
            using R = typename decltype(t)::type;
            const Field<R>& row = RecordFields<R>::fields[static_cast<std::size_t>(field)];
            return std::visit(
                [&](auto member) { return store(static_cast<R*>(f.record)->*member, v); },
                row.member);
        });
    }

    // One overload per kind of member: the value goes in, or the error says why not.
    bool store(std::string& slot, const Value& v) {
        if (v.kind != Value::String)
            return invalid_type(v, "a string");
        slot = std::move(*v.text);
        return true;
    }
    // null is accepted only here, and it leaves the optional text empty.
    bool store(std::optional<std::string>& slot, const Value& v) {
        if (v.kind == Value::Null) {
            slot.reset();
            return true;
        }
        if (v.kind != Value::String)
            return invalid_type(v, "a string");
        slot = std::move(*v.text);
        return true;
    }
    // For example, 4294967296 is an invalid value for a u32, while 1.0 and "-0" are floating-point
    // and so an invalid type.
    bool store(std::uint32_t& slot, const Value& v) {
        if (v.kind == Value::Unsigned &&
            v.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
            slot = static_cast<std::uint32_t>(v.unsigned_value);
            return true;
        }
        if (v.kind == Value::Unsigned || v.kind == Value::Negative)
            return invalid_value(v, "u32");
        return invalid_type(v, "u32");
    }
    bool store(std::uint64_t& slot, const Value& v) {
        if (v.kind == Value::Unsigned) {
            slot = v.unsigned_value;
            return true;
        }
        if (v.kind == Value::Negative)
            return invalid_value(v, "u64");
        return invalid_type(v, "u64");
    }
    // Integers are accepted and converted to float; floating-point values go through
    // nearest_float, so 1e39 becomes infinity.
    bool store(float& slot, const Value& v) {
        switch (v.kind) {
            case Value::Unsigned:
                slot = static_cast<float>(v.unsigned_value);
                return true;
            case Value::Negative:
                slot = static_cast<float>(v.negative);
                return true;
            case Value::Float:
                slot = nearest_float(v.floating);
                return true;
            default:
                return invalid_type(v, "f32");
        }
    }
    // Reached only by a scalar given for the category; a container there goes through open
    // instead.
    bool store(CategoryInfo&, const Value& v) { return invalid_type(v, "struct CategoryInfo"); }

    std::string_view body_;
    bool list_root_;
    std::array<Frame, 4> frames_{};
    int depth_ = 0;
    int allowance_ = kNestingAllowance;
    // Depth inside a value being skipped; while it is above 0, every event except the closes is
    // ignored.
    int skip_depth_ = 0;
    bool skip_next_ = false;
    bool number_ = false;
    ModInfo current_mod_;
};

// Runs the reader over the whole body under the rule every JSON reply body obeys.
bool read_body(std::string_view body, RecordReader& reader) {
    // read_json gets the reader's consumed and error members along with the reader; on false both
    // callers return reader.error.
    return http::read_json(body, reader, reader.consumed, reader.error);
}

}  // namespace

// Root is a SiteInfo in object or array form; site is returned only when reading succeeded.
Expected<SiteInfo> site_info_from_body(std::string_view body) {
    RecordReader reader(body, false);
    if (!read_body(body, reader))
        return fail(std::move(reader.error));
    return std::move(reader.site);
}

// Root must be an array; mods enter list in body order, each as its frame closes.
Expected<std::vector<ModInfo>> mod_list_from_body(std::string_view body) {
    RecordReader reader(body, true);
    if (!read_body(body, reader))
        return fail(std::move(reader.error));
    return std::move(reader.list);
}

}  // namespace corvane::cmd
