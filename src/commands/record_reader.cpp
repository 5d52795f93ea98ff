// Reading the catalogue's records straight from a reply body, through the JSON
// library's SAX events: no document is built.
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "commands/record_fields.hpp"
#include "commands/record_value.hpp"
#include "commands/records.hpp"
#include "http/json_body.hpp"

namespace corvane::cmd {
namespace {

constexpr int kNestingAllowance = 128;

// The SAX handler: a small stack of record frames (list, mod, category at the deepest)
// fed by nlohmann's events. Values of undeclared keys are skipped by depth counting.

class RecordReader {
  public:
    RecordReader(std::string_view body, Rec root) : body_(body), root_(root) {}

    std::size_t consumed = 0;  // characters the parser has taken from the body
    SiteInfo site;
    std::vector<ModInfo> list;
    std::string error;

    // nlohmann SAX interface -------------------------------------------------------------
    bool null() { return scalar(Value{Value::Null}); }
    bool boolean(bool b) {
        Value v{Value::Bool};
        v.boolean = b;
        return scalar(v);
    }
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
    bool number_float(double d, const std::string& raw) {
        number_ = true;
        std::string copy = raw;
        Value v{Value::Float};
        v.floating = d;
        v.text = &copy;
        return scalar(v);
    }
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

    bool key(std::string& k) {
        number_ = false;
        if (skip_depth_ > 0)
            return true;
        Frame& f = frames_[depth_ - 1];
        const RecordFields& fields = fields_of(f.rec);
        int field = fields.match(k) - 1;
        if (field < 0) {
            skip_next_ = true;
            return true;
        }
        if (f.seen & (1u << field))
            return fail_here("duplicate field `" + k + "`");
        f.pending = field;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& ex) {
        error = http::parse_error_text(body_, position, ex);
        return false;
    }

  private:
    struct Frame {
        Rec rec = Rec::List;
        bool array_form = false;
        std::uint32_t seen = 0;
        int pending = -1;  // object form: the field whose value comes next
        int count = 0;     // array form: elements read
    };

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

    bool invalid_type(const Value& v, const char* expected) {
        return fail_here("invalid type: " + describe(v) + ", expected " + expected);
    }
    bool invalid_value(const Value& v, const char* expected) {
        return fail_here("invalid value: " + describe(v) + ", expected " + expected);
    }

    // Which field of the innermost record the next value fills, or -1 after an error.
    int target_field(Frame& f) {
        if (!f.array_form)
            return f.pending;
        const RecordFields& fields = fields_of(f.rec);
        if (f.count == fields.count) {
            fail_here("trailing characters");
            return -1;
        }
        return f.count;
    }

    void field_done(Frame& f, int field) {
        if (f.array_form) {
            ++f.count;
        } else {
            f.seen |= 1u << field;
            f.pending = -1;
        }
    }

    bool push(Rec rec, bool array_form) {
        if (allowance_ - 1 == 0)
            return fail_here("recursion limit exceeded");
        --allowance_;
        Frame& f = frames_[depth_++];
        f = Frame{};
        f.rec = rec;
        f.array_form = array_form;
        if (rec == Rec::Mod)
            current_mod_ = ModInfo{};
        return true;
    }

    bool scalar(const Value& v) {
        number_ = v.kind == Value::Negative || v.kind == Value::Unsigned || v.kind == Value::Float;
        if (skip_depth_ > 0)
            return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        if (depth_ == 0) {
            return invalid_type(v, root_ == Rec::List ? "a sequence" : "struct SiteInfo");
        }
        Frame& f = frames_[depth_ - 1];
        if (f.rec == Rec::List)
            return invalid_type(v, "struct ModInfo");
        int field = target_field(f);
        if (field < 0)
            return false;
        if (!assign(f.rec, field, v))
            return false;
        field_done(f, field);
        return true;
    }

    bool open(Value::Kind kind) {
        number_ = false;
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            skip_depth_ = 1;
            return true;
        }
        const bool array_form = kind == Value::Sequence;
        if (depth_ == 0) {
            if (root_ == Rec::List) {
                if (!array_form)
                    return invalid_type(Value{kind}, "a sequence");
                return push(Rec::List, true);
            }
            return push(Rec::Site, array_form);
        }
        Frame& f = frames_[depth_ - 1];
        if (f.rec == Rec::List)
            return push(Rec::Mod, array_form);
        int field = target_field(f);
        if (field < 0)
            return false;
        const RecordFields& fields = fields_of(f.rec);
        switch (fields.types[field]) {
            case FieldType::Text:
            case FieldType::OptText:
                return invalid_type(Value{kind}, "a string");
            case FieldType::U32:
                return invalid_type(Value{kind}, "u32");
            case FieldType::U64:
                return invalid_type(Value{kind}, "u64");
            case FieldType::F32:
                return invalid_type(Value{kind}, "f32");
            case FieldType::Category:
                return push(Rec::Category, array_form);
        }
        return false;
    }

    bool close() {
        number_ = false;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (f.rec != Rec::List) {
            const RecordFields& fields = fields_of(f.rec);
            if (f.array_form) {
                if (f.count < fields.count) {
                    return fail_here("invalid length " + std::to_string(f.count) + ", expected " +
                                     fields.array_form);
                }
            } else {
                for (int i = 0; i < fields.count; ++i) {
                    if ((fields.required & (1u << i)) && !(f.seen & (1u << i))) {
                        return fail_here(std::string("missing field `") + fields.names[i] + "`");
                    }
                }
            }
        }
        const Rec done = f.rec;
        --depth_;
        ++allowance_;
        if (done == Rec::Mod) {
            list.push_back(std::move(current_mod_));
        } else if (done == Rec::Category) {
            field_done(frames_[depth_ - 1], 4);
        }
        return true;
    }

    bool assign(Rec rec, int field, const Value& v) {
        const FieldType type = fields_of(rec).types[field];
        switch (type) {
            case FieldType::Text:
                if (v.kind != Value::String)
                    return invalid_type(v, "a string");
                *text_slot(rec, field) = std::move(*v.text);
                return true;
            case FieldType::OptText:
                if (v.kind == Value::Null) {
                    opt_slot(field)->reset();
                    return true;
                }
                if (v.kind != Value::String)
                    return invalid_type(v, "a string");
                *opt_slot(field) = std::move(*v.text);
                return true;
            case FieldType::U32:
                if (v.kind == Value::Unsigned &&
                    v.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
                    *u32_slot(rec, field) = static_cast<std::uint32_t>(v.unsigned_value);
                    return true;
                }
                if (v.kind == Value::Unsigned || v.kind == Value::Negative) {
                    return invalid_value(v, "u32");
                }
                return invalid_type(v, "u32");
            case FieldType::U64:
                if (v.kind == Value::Unsigned) {
                    current_mod_.file_size = v.unsigned_value;
                    return true;
                }
                if (v.kind == Value::Negative)
                    return invalid_value(v, "u64");
                return invalid_type(v, "u64");
            case FieldType::F32:
                switch (v.kind) {
                    case Value::Unsigned:
                        current_mod_.rating = static_cast<float>(v.unsigned_value);
                        return true;
                    case Value::Negative:
                        current_mod_.rating = static_cast<float>(v.negative);
                        return true;
                    case Value::Float:
                        current_mod_.rating = nearest_float(v.floating);
                        return true;
                    default:
                        return invalid_type(v, "f32");
                }
            case FieldType::Category:
                return invalid_type(v, "struct CategoryInfo");
        }
        return false;
    }

    std::string* text_slot(Rec rec, int field) {
        if (rec == Rec::Site)
            return &site.site_name;
        if (rec == Rec::Category) {
            CategoryInfo& c = current_mod_.category;
            return field == 1 ? &c.name : field == 2 ? &c.color : &c.icon;
        }
        ModInfo& m = current_mod_;
        switch (field) {
            case 1:
                return &m.title;
            case 2:
                return &m.description;
            case 3:
                return &m.author;
            case 7:
                return &m.version;
            default:
                return &m.created_at;
        }
    }
    std::optional<std::string>* opt_slot(int field) {
        return field == 1 ? &site.site_description : field == 2 ? &site.site_url : &site.version;
    }
    std::uint32_t* u32_slot(Rec rec, int field) {
        if (rec == Rec::Category) {
            return field == 0 ? &current_mod_.category.id : &current_mod_.category.mod_count;
        }
        return field == 0 ? &current_mod_.id : &current_mod_.downloads;
    }

    std::string_view body_;
    Rec root_;
    std::array<Frame, 4> frames_{};
    int depth_ = 0;
    int allowance_ = kNestingAllowance;
    int skip_depth_ = 0;
    bool skip_next_ = false;
    bool number_ = false;
    ModInfo current_mod_;
};

// Runs the reader over the whole body under the rule every JSON reply body obeys.
bool read_body(std::string_view body, RecordReader& reader) {
    return http::read_json(body, reader, reader.consumed, reader.error);
}

}  // namespace

Expected<SiteInfo> site_info_from_body(std::string_view body) {
    RecordReader reader(body, Rec::Site);
    if (!read_body(body, reader))
        return fail(std::move(reader.error));
    return std::move(reader.site);
}

Expected<std::vector<ModInfo>> mod_list_from_body(std::string_view body) {
    RecordReader reader(body, Rec::List);
    if (!read_body(body, reader))
        return fail(std::move(reader.error));
    return std::move(reader.list);
}

}  // namespace corvane::cmd
