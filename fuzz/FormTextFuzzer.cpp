// Fuzzes the Qt-free half of the form reader: the lexer and the parser.
// An input is either parsed, and then must print back to a text that parses
// to the same tree, or rejected with a positioned Exception. Anything else
// that escapes (another exception, a crash, a sanitizer report) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Exception.h"
#include "FormText.h"
#include "FuzzCheck.h"

namespace {

// Both the parser and CheckRejection get this name, because a rejection must begin with "FUZZ,
// line ".
const std::string kResource = "FUZZ";

// Doubles every quote inside the text, which is how the lexer reads one back: it's becomes
// 'it''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// Writes values, not their source spelling: an integer goes out as plain decimal, so a leading +
// or leading zeros do not come back.
std::string PrintValue(const FormValue& value) {
    switch (value.kind) {
        case FormValue::Kind::Integer:
            return std::to_string(value.integer);
        case FormValue::Kind::String:
            return Quoted(value.text);
        case FormValue::Kind::Identifier:
            return value.text;
        case FormValue::Kind::Set:
            break;
    }
    std::string set = "[";
    for (std::size_t i = 0; i < value.members.size(); ++i) {
        set += (i == 0 ? "" : ", ") + value.members[i];
    }
    // Reached by sets alone, since the other kinds return inside the switch. An empty set prints
    // as [].
    return set + "]";
}

void Print(const FormObject& object, std::string& out) {
    out += "object " + object.name + ": " + object.class_name + "\n";
    for (const FormProperty& property : object.properties) {
        out += property.name + " = " + PrintValue(property.value) + "\n";
    }
    for (const FormObject& child : object.children) {
        Print(child, out);
    }
    out += "end\n";
}

// Compares every field whatever the kind, so fields that a kind leaves unused must also come out
// equal from both parses.
bool SameValue(const FormValue& a, const FormValue& b) {
    return a.kind == b.kind && a.integer == b.integer && a.text == b.text && a.members == b.members;
}

bool SameTree(const FormObject& a, const FormObject& b) {
    // The sizes are compared first because the loops below index b with a's range.
    if (a.name != b.name || a.class_name != b.class_name ||
        a.properties.size() != b.properties.size() || a.children.size() != b.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.properties.size(); ++i) {
        if (a.properties[i].name != b.properties[i].name ||
            !SameValue(a.properties[i].value, b.properties[i].value)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!SameTree(a.children[i], b.children[i])) {
            return false;
        }
    }
    return true;
}

// Counts the object itself: one without children has depth 1, and one holding a single childless
// object has depth 2.
int Depth(const FormObject& object) {
    int deepest = 0;
    for (const FormObject& child : object.children) {
        deepest = std::max(deepest, Depth(child));
    }
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit size, so that zero bytes in the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    FormObject tree;
    try {
        tree = ParseFormText(kResource, text);
    } catch (const Exception& error) {
        // Aborts on a badly formed message. Coming back from it means that the rejection was a
        // proper one, and the input is done.
        CheckRejection(error, kResource, text);
        return 0;
    }
    if (Depth(tree) > kMaxFormNesting) {
        FuzzFailure("accepted objects nested " + std::to_string(Depth(tree)) + " deep");
    }
    std::string printed;
    Print(tree, printed);
    try {
        // FuzzFailure aborts and does not throw, so the handler below sees only an Exception from
        // this second parse.
        if (!SameTree(tree, ParseFormText(kResource, printed))) {
            FuzzFailure("the printed tree parses differently:\n" + printed);
        }
    } catch (const Exception& error) {
        FuzzFailure("the printed tree is refused (" + error.Message() + "):\n" + printed);
    }
    return 0;
}
