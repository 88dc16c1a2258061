/*
 * Drives RapidJSON's SAX reader over a sized text and turns its events into either one JsonValue
 * tree or calls on a JsonRootVisitor. The handler tracks the nesting depth and holds one JsonTake
 * for the current root member, which decides whether everything inside that member is dropped,
 * built by the TreeBuilder or delivered as single numbers. A callback that returns false stops the
 * parse, and the failure it stored is reported in place of RapidJSON's own code. Stream and
 * handler carry the state of one parse, so each call creates new ones.
 */
#include "platform/json/json_reader.hpp"

#include <rapidjson/reader.h>

#include <utility>
#include <vector>

#include "platform/json/json_number.hpp"
#include "platform/text_form.hpp"
#include "platform/utf8.hpp"

namespace platform {

namespace {

// A read-only stream over a sized text. RapidJSON takes a NUL character for
// the end of its input, so the end is reported as NUL and the caller checks
// afterwards that the whole text was consumed.
class TextStream {
public:
    using Ch = char;
    explicit TextStream(std::string_view text)
        : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}
    // A NUL byte inside the text looks the same as the end here; Tell then still lies before the
    // end of the text, which is how run notices it.
    Ch Peek() const { return cur_ < end_ ? *cur_ : '\0'; }
    // Does not advance at the end, so Tell never exceeds the text's size.
    Ch Take() { return cur_ < end_ ? *cur_++ : '\0'; }
    std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }
    // Write interface, never used by a non-destructive parse.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    const char* begin_;
    const char* cur_;
    const char* end_;
};

// Builds trees from events; a repeated key keeps its last value.
class TreeBuilder {
public:
    void start(JsonKind kind) {
        JsonValue v;
        v.kind = kind;
        stack_.push_back({std::move(v), {}});
    }
    // The pending key is kept in its object's own frame, so the keys of a nested object cannot
    // overwrite it before the nested value is complete.
    void key(std::string_view k) { stack_.back().key.assign(k); }
    // Puts a finished value into the innermost open container, or makes it the result when none is
    // open.
    void add(JsonValue value) {
        if (stack_.empty()) {
            done_ = std::move(value);
            return;
        }
        Frame& top = stack_.back();
        if (top.value.kind == JsonKind::Array) {
            top.value.items.push_back(std::move(value));
        } else {
            top.value.members.insert_or_assign(std::move(top.key), std::move(value));
            // A moved-from string has an unspecified value, so it is reset before the next key.
            top.key.clear();
        }
    }
    // The frame is popped before add runs, so that add sees the parent on top; for the outermost
    // container the stack is then empty and the value lands in done_.
    void end() {
        JsonValue v = std::move(stack_.back().value);
        stack_.pop_back();
        add(std::move(v));
    }
    bool building() const { return !stack_.empty(); }
    JsonValue take() { return std::move(done_); }

private:
    struct Frame {
        JsonValue value;
        std::string key;
    };
    std::vector<Frame> stack_;
    JsonValue done_;
};

// An empty container that serves only as the "found" side of a type message, where the kind alone
// is printed.
JsonValue container_of(JsonKind kind) {
    JsonValue v;
    v.kind = kind;
    return v;
}

// The SAX handler. Depth counts the open arrays and objects; the root's
// members are at depth 1. Without a visitor the whole document becomes one
// tree.
class Handler {
public:
    Handler(const TextStream& stream, JsonRootVisitor* visitor) : stream_(stream), visitor_(visitor) {}

    bool Null() { return scalar(JsonValue::null()); }
    bool Bool(bool b) { return scalar(JsonValue::from_bool(b)); }
    // With kParseNumbersAsStringsFlag every number arrives as RawNumber.
    bool Int(int) { return fail("unexpected number form"); }
    bool Uint(unsigned) { return fail("unexpected number form"); }
    bool Int64(std::int64_t) { return fail("unexpected number form"); }
    bool Uint64(std::uint64_t) { return fail("unexpected number form"); }
    bool Double(double) { return fail("unexpected number form"); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        // Checked before the take choice is looked at, so 1e400 is refused even in a skipped
        // member, while 1e-400 passes as underflow.
        if (json_number_overflows_f64(text)) return fail("number out of range");
        return scalar(JsonValue::number(text));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        if (!is_valid_utf8(text)) return fail("invalid unicode code point");
        return scalar(JsonValue::string(text));
    }
    bool StartObject() { return start(JsonKind::Object); }
    bool StartArray() { return start(JsonKind::Array); }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        if (!is_valid_utf8(text)) return fail("invalid unicode code point");
        // Depth 1 means a key of the root object itself. The answer stays in take_ for the whole
        // value that follows, however deeply it nests.
        if (visitor_ != nullptr && depth_ == 1) {
            auto take = visitor_->root_key(text);
            if (!take) return fail(std::move(take.error()));
            take_ = *take;
            return true;
        }
        if (capturing_tree()) tree_.key(text);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    const std::optional<std::pair<std::string, std::size_t>>& failure() const { return failure_; }
    JsonValue take_tree() { return tree_.take(); }

private:
    bool capturing_tree() const { return visitor_ == nullptr || (depth_ >= 2 && take_ == JsonTake::Tree); }

    // Records the message with the offset the reader has consumed up to, and returns false so that
    // callers can pass it straight back to RapidJSON, which then stops.
    bool fail(std::string message) {
        failure_.emplace(std::move(message), stream_.Tell());
        return false;
    }

    // A value begins directly inside the root: the array root asks the
    // visitor how to take it (the object root asked at its key).
    bool begin_root_member() {
        if (root_kind_ == JsonKind::Array) {
            auto take = visitor_->root_element(next_element_++);
            if (!take) return fail(std::move(take.error()));
            take_ = *take;
        }
        return true;
    }

    // Routes a value that is not a container. depth_ is that of the enclosing container here: 0
    // for the root itself, 1 for a direct member of the root, 2 for an element of a member's
    // array.
    bool scalar(JsonValue value) {
        if (visitor_ == nullptr) {
            tree_.add(std::move(value));
            return true;
        }
        // A scalar root gets this one call, without root_start or root_end around it.
        if (depth_ == 0) {
            if (auto error = visitor_->root_scalar(value)) return fail(std::move(*error));
            return true;
        }
        if (depth_ == 1) {
            if (!begin_root_member()) return false;
            switch (take_) {
                case JsonTake::Skip: return true;
                case JsonTake::Tree:
                    // A scalar member is complete at once, so it goes to the visitor without
                    // passing through tree_.
                    if (auto error = visitor_->take_tree(std::move(value))) return fail(std::move(*error));
                    return true;
                case JsonTake::Numbers: return fail(invalid_type_message(value, visitor_->numbers_expected()));
            }
        }
        switch (take_) {
            case JsonTake::Skip: return true;
            case JsonTake::Tree: tree_.add(std::move(value)); return true;
            case JsonTake::Numbers:
                // For a member [1, 2] taken as Numbers, the array raised depth_ to 2, so both
                // numbers arrive here and no tree is built.
                if (depth_ == 2 && value.kind == JsonKind::Number) {
                    if (auto error = visitor_->take_number(value.text)) return fail(std::move(*error));
                    return true;
                }
                return fail(invalid_type_message(value, visitor_->number_element_expected()));
        }
        return true;
    }

    bool start(JsonKind kind) {
        // Tested before the increment: 128 open containers are accepted and the 129th is refused.
        // Skipped members count too, and as RapidJSON's default parser recurses for each level,
        // this also bounds its call stack.
        if (depth_ == k_json_max_depth) return fail("recursion limit exceeded");
        ++depth_;
        if (visitor_ == nullptr) {
            tree_.start(kind);
            return true;
        }
        if (depth_ == 1) {
            root_kind_ = kind;
            visitor_->root_start(kind == JsonKind::Array);
            return true;
        }
        // The member's own container has just raised depth_ to 2, so an array root is asked once
        // for each element; deeper containers keep the choice already in take_.
        if (depth_ == 2 && !begin_root_member()) return false;
        switch (take_) {
            case JsonTake::Skip: return true;
            case JsonTake::Tree: tree_.start(kind); return true;
            case JsonTake::Numbers:
                // At depth 2 the container is the member's value and must be an array; any deeper
                // one stands where a number was expected.
                if (depth_ == 2) {
                    if (kind == JsonKind::Array) return true;
                    return fail(invalid_type_message(container_of(kind), visitor_->numbers_expected()));
                }
                return fail(invalid_type_message(container_of(kind), visitor_->number_element_expected()));
        }
        return true;
    }

    bool end() {
        // The depth of the container being closed, kept because depth_ already refers to its
        // parent below.
        const std::size_t closing = depth_;
        --depth_;
        if (visitor_ == nullptr) {
            tree_.end();
            return true;
        }
        // Must return before the take_ test: take_ still holds the last member's choice, and if
        // that was Tree, tree_.end() would run on an empty stack.
        if (closing == 1) {
            if (auto error = visitor_->root_end()) return fail(std::move(*error));
            return true;
        }
        if (take_ == JsonTake::Tree) {
            tree_.end();
            // Closing depth 2 completes the member, so its tree is handed over; deeper closings
            // only attach a subtree to its parent.
            if (closing == 2) {
                if (auto error = visitor_->take_tree(tree_.take())) return fail(std::move(*error));
            }
        }
        return true;
    }

    // A reference to the stream the reader itself advances; a copy would stay at offset 0 and give
    // every failure that position.
    const TextStream& stream_;
    JsonRootVisitor* visitor_;
    std::size_t depth_ = 0;
    JsonKind root_kind_ = JsonKind::Null;
    std::size_t next_element_ = 0;
    JsonTake take_ = JsonTake::Skip;
    TreeBuilder tree_;
    std::optional<std::pair<std::string, std::size_t>> failure_;
};

// Words for RapidJSON's syntax codes. A stop requested by the handler has its own message, which
// run looks for first.
std::string_view syntax_message(rapidjson::ParseErrorCode code) {
    using namespace rapidjson;
    switch (code) {
        case kParseErrorDocumentEmpty: return "EOF while parsing a value";
        case kParseErrorValueInvalid: return "expected value";
        case kParseErrorObjectMissName: return "key must be a string";
        case kParseErrorObjectMissColon: return "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket: return "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket: return "expected `,` or `]`";
        case kParseErrorStringUnicodeEscapeInvalidHex: return "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid: return "lone leading surrogate in hex escape";
        case kParseErrorStringEscapeInvalid: return "invalid escape";
        case kParseErrorStringMissQuotationMark: return "control character or end of input inside a string";
        case kParseErrorStringInvalidEncoding: return "invalid UTF-8 in a string";
        case kParseErrorNumberTooBig: return "number out of range";
        case kParseErrorNumberMissFraction: return "invalid number: no digit after the point";
        case kParseErrorNumberMissExponent: return "invalid number: no digit in the exponent";
        default: return "invalid JSON";
    }
}

std::size_t skip_whitespace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// Runs the reader and the trailing-text check; nullopt when both passed.
std::optional<JsonError> run(std::string_view text, Handler& handler, TextStream& stream) {
    // Numbers arrive as text, which keeps their exact spelling. Stopping when the root is done
    // leaves whatever follows it to the check below.
    constexpr unsigned k_flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseStopWhenDoneFlag;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<k_flags>(stream, handler);
    if (result.IsError()) {
        // When a callback returned false, RapidJSON reports only a generic termination code, so
        // the handler's message and offset take precedence.
        if (handler.failure()) return json_error_at(text, handler.failure()->first, handler.failure()->second);
        return json_error_at(text, std::string(syntax_message(result.Code())), result.Offset());
    }
    // For "1 x" the reader stops at offset 1, the blank is skipped, and offset 2 is reported
    // because the size is 3.
    const std::size_t end = skip_whitespace(text, stream.Tell());
    if (end != text.size()) return json_error_at(text, "trailing characters", end);
    return std::nullopt;
}

}  // namespace

JsonError json_error_at(std::string_view text, std::string message, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    JsonError error{std::move(message), offset, 1, 1};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = offset - line_start + 1;
    return error;
}

std::string to_string(const JsonError& error) {
    return error.message + " at line " + to_text(error.line) + " column " + to_text(error.column);
}

std::expected<JsonValue, JsonError> parse_json(std::string_view text) {
    TextStream stream(text);
    Handler handler(stream, nullptr);
    if (auto error = run(text, handler, stream)) return std::unexpected(std::move(*error));
    return handler.take_tree();
}

// The visitor has already received its members, and possibly root_end, when a later error is
// found: "{} x" fails only after root_end. What it gathered counts only if nullopt is returned.
std::optional<JsonError> read_json_root(std::string_view text, JsonRootVisitor& visitor) {
    TextStream stream(text);
    Handler handler(stream, &visitor);
    return run(text, handler, stream);
}

}  // namespace platform
