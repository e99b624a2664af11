#pragma once
// A record's fields in the order of their keys, worked out once from its table: the record written
// straight into a text and read straight from one (json::quickDecode), each as the tree would.

#include "core/common/FieldTable.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace welmo::json {

namespace detail {

// The quick reader's side of each part (see quickDecode): the value present, read as readPart
// reads it, or the key missing; false when unsure.
template <class Record, class Member, bool Defaulted>
bool scanPart(Scanner& s, Record& r, const Field<Record, Member, Defaulted>& f, int depth) {
    if constexpr (IsOptional<Member>::value) {
        if (s.peek('n')) {
            r.*(f.member) = std::nullopt;
            return s.word("null");
        }
        typename Member::value_type value{};
        if (!scanValue(s, value, depth)) {
            return false;
        }
        r.*(f.member) = std::move(value);
        return true;
    } else if constexpr (Defaulted) {
        if (s.peek('n')) {
            r.*(f.member) = f.fallback;
            return s.word("null");
        }
        return scanValue(s, r.*(f.member), depth);
    } else {
        return scanValue(s, r.*(f.member), depth);
    }
}

template <class Record, class Member, bool Defaulted>
bool missingPart(Record& r, const Field<Record, Member, Defaulted>& f) {
    if constexpr (IsOptional<Member>::value) {
        r.*(f.member) = std::nullopt;
        return true;
    } else if constexpr (Defaulted) {
        r.*(f.member) = f.fallback;
        return true;
    } else {
        return false;
    }
}

template <class Record, class Member, class Write, class Read>
bool scanPart(Scanner& s, Record& r, const ConvertedField<Record, Member, Write, Read>& f, int depth) {
    if constexpr (IsOptional<Member>::value) {
        if (s.peek('n')) {
            r.*(f.member) = std::nullopt;
            return s.word("null");
        }
    }
    typename ConvertedField<Record, Member, Write, Read>::Stored stored{};
    if (!scanValue(s, stored, depth)) {
        return false;
    }
    try {
        r.*(f.member) = f.read(stored);
    } catch (const std::exception&) {
        return false; // the tree's reader gives the error
    }
    return true;
}

template <class Record, class Member, class Write, class Read>
bool missingPart(Record& r, const ConvertedField<Record, Member, Write, Read>& f) {
    if constexpr (IsOptional<Member>::value) {
        r.*(f.member) = std::nullopt;
        return true;
    } else {
        return false;
    }
}

template <class Part> struct IsCustomPart : std::false_type {};
template <class Record, class Write, class Read>
struct IsCustomPart<CustomPart<Record, Write, Read>> : std::true_type {};

// One present member in the text: a comma after the first, the key already quoted, the value.
template <class V>
void appendMember(std::string& out, std::string_view quotedKey, const V& value, bool& comma) {
    if (comma) {
        out += ',';
    }
    comma = true;
    out += quotedKey;
    ::welmo::json::append(out, value);
}

template <class Record, class Member, bool Defaulted>
void appendPart(std::string& out, const Record& r, const Field<Record, Member, Defaulted>& f,
                std::string_view quotedKey, bool& comma) {
    const Member& m = r.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m) {
            appendMember(out, quotedKey, *m, comma);
        }
    } else {
        appendMember(out, quotedKey, m, comma);
    }
}

template <class Record, class Member, class Write, class Read>
void appendPart(std::string& out, const Record& r, const ConvertedField<Record, Member, Write, Read>& f,
                std::string_view quotedKey, bool& comma) {
    const Member& m = r.*(f.member);
    if constexpr (IsOptional<Member>::value) {
        if (m) {
            appendMember(out, quotedKey, f.write(*m), comma);
        }
    } else {
        appendMember(out, quotedKey, f.write(m), comma);
    }
}

// A record's fields in the order of their keys, worked out once from its table. A table with a
// custom part or a key twice does not stream: its record is written through its tree.
template <class Record, class Table> class FieldPlan;
template <class Record, class... Parts> class FieldPlan<Record, std::tuple<Parts...>> {
  public:
    using Table = std::tuple<Parts...>;

    // Its steps point into its own text of keys: never copied.
    FieldPlan(const FieldPlan&) = delete;
    FieldPlan& operator=(const FieldPlan&) = delete;

    explicit FieldPlan(const Table& table) {
        if constexpr ((!IsCustomPart<Parts>::value && ...)) {
            build(table, std::index_sequence_for<Parts...>{});
        }
    }

    bool streams() const { return streams_; }

    void write(std::string& out, const Record& r, const Table& table) const {
        out += '{';
        bool comma = false;
        for (const auto& step : steps_) {
            step.write(out, r, table, step.quotedKey, comma);
        }
        out += '}';
    }

    // The record from the object at `s` as readFields takes it from the tree; false when unsure.
    // Every member is set, as readFields sets each, so `r` may start as any record.
    bool scan(Scanner& s, Record& r, const Table& table, int depth) const {
        if (!reads_ || !s.take('{')) {
            return false;
        }
        std::array<bool, sizeof...(Parts)> seen{};
        size_t next = 0; // the writer sorts the keys: the next one is most often the next step's
        if (!s.take('}')) {
            do {
                std::string_view key;
                bool escaped = true;
                if (!s.string(&key, &escaped) || escaped || !s.take(':')) {
                    return false;
                }
                size_t i = next;
                for (size_t tried = 0; tried < steps_.size() && steps_[i].key != key; ++tried) {
                    i = i + 1 == steps_.size() ? 0 : i + 1;
                }
                if (steps_.empty() || steps_[i].key != key) {
                    // Unknown keys are ignored, as the tree's reader ignores them.
                    if (!s.skipValue(depth + 1)) {
                        return false;
                    }
                    continue;
                }
                // A key twice is the tree's to settle.
                if (seen[i] || !steps_[i].read(s, r, table, depth + 1)) {
                    return false;
                }
                seen[i] = true;
                next = i + 1 == steps_.size() ? 0 : i + 1;
            } while (s.take(','));
            if (!s.take('}')) {
                return false;
            }
        }
        for (size_t i = 0; i < steps_.size(); ++i) {
            if (!seen[i] && !steps_[i].missing(r, table)) {
                return false;
            }
        }
        return true;
    }

  private:
    using StepWriter = void (*)(std::string&, const Record&, const Table&, std::string_view, bool&);
    using StepReader = bool (*)(Scanner&, Record&, const Table&, int);
    using StepMissing = bool (*)(Record&, const Table&);
    struct Step {
        std::string_view key;
        std::string_view quotedKey; // "key":
        StepWriter write = nullptr;
        StepReader read = nullptr;
        StepMissing missing = nullptr;
    };

    template <size_t I>
    static void writeStep(std::string& out, const Record& r, const Table& table, std::string_view quotedKey,
                          bool& comma) {
        appendPart(out, r, std::get<I>(table), quotedKey, comma);
    }
    template <size_t I> static bool readStep(Scanner& s, Record& r, const Table& table, int depth) {
        return scanPart(s, r, std::get<I>(table), depth);
    }
    template <size_t I> static bool missingStep(Record& r, const Table& table) {
        return missingPart(r, std::get<I>(table));
    }

    // Whether part I and a later part fill one member: the tree's reader lets the table's order
    // settle which key counts, not the text's.
    template <size_t I, size_t J> static bool sameMember(const Table& table) {
        using A = decltype(std::get<I>(table).member);
        using B = decltype(std::get<J>(table).member);
        if constexpr (I < J && std::is_same_v<A, B>) {
            return std::get<I>(table).member == std::get<J>(table).member;
        } else {
            return false;
        }
    }
    template <size_t I, size_t... J> static bool sharesMember(const Table& table, std::index_sequence<J...>) {
        return (sameMember<I, J>(table) || ...);
    }

    template <size_t... I> void build(const Table& table, std::index_sequence<I...>) {
        steps_ = {Step{std::get<I>(table).key, {}, &writeStep<I>, &readStep<I>, &missingStep<I>}...};
        // Byte-wise, as the tree's object map orders its keys; an insertion sort, stable and
        // without a buffer: a start of the companion tool builds a plan for each record it reads.
        for (size_t i = 1; i < steps_.size(); ++i) {
            for (size_t j = i; j > 0 && steps_[j].key < steps_[j - 1].key; --j) {
                std::swap(steps_[j], steps_[j - 1]);
            }
        }
        streams_ = std::adjacent_find(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) {
                       return a.key == b.key;
                   }) == steps_.end();
        reads_ = streams_ && !(sharesMember<I>(table, std::index_sequence<I...>{}) || ...);
        // Every quoted key in one text.
        std::array<size_t, sizeof...(Parts) + 1> ends{};
        size_t length = 0;
        for (const auto& step : steps_) {
            length += step.key.size() + 3;
        }
        quoted_.reserve(length);
        for (size_t i = 0; i < steps_.size(); ++i) {
            appendString(quoted_, steps_[i].key);
            quoted_ += ':';
            ends[i + 1] = quoted_.size();
        }
        for (size_t i = 0; i < steps_.size(); ++i) {
            steps_[i].quotedKey = std::string_view(quoted_).substr(ends[i], ends[i + 1] - ends[i]);
        }
    }

    std::array<Step, sizeof...(Parts)> steps_{};
    std::string quoted_;
    bool streams_ = false;
    bool reads_ = false; // scan reads it: it streams and no two parts fill one member
};

// The streaming writer WELMO_FIELDS registers: the table's plan, else the record's tree.
template <class Record, class Table>
void appendFields(std::string& out, const Record& r, const Table& table,
                  const FieldPlan<Record, Table>& plan) {
    if (plan.streams()) {
        plan.write(out, r, table);
    } else {
        Value j;
        to_json(j, r);
        appendTree(out, j);
    }
}

} // namespace detail

} // namespace welmo::json
