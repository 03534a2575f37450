// The form description's text format, as tokens and as a tree.
//
//   object Form1: TForm1        an object: its name and class
//     Left = 286                properties, one a line: Name = value
//     Font.Name = 'Sans'        values: integers (with sign), 'strings' ('' is
//     Color = clBtnFace           a quote), identifiers, and sets [a, b]
//     Font.Style = []
//     object Button1: TButton   nested objects, after the properties
//     end
//   end
//
// Each header, property and 'end' stands on a line of its own; LF, CR LF and
// a lone CR end a line.
#pragma once

#include <string>
#include <vector>

struct SourcePosition {
    int line = 1;
    int column = 1;
};

// Everything the reader reports goes through here, so every message names the
// resource and the place: "TFORM1, line 3, column 9: ...".
[[noreturn]] void ThrowFormError(const std::string& resource, SourcePosition where,
                                 const std::string& what);

struct FormValue {
    enum class Kind { Integer, String, Identifier, Set };

    Kind kind = Kind::Integer;
    int integer = 0;
    std::string text;                  // String and Identifier
    std::vector<std::string> members;  // Set
    SourcePosition where;

    // "the number 12", "the string 'x'", "'clRed'", "the set [fsBold]".
    std::string Describe() const;
};

struct FormProperty {
    std::string name;  // May be dotted: "Font.Height".
    FormValue value;
    SourcePosition where;
};

struct FormObject {
    std::string name;
    std::string class_name;
    SourcePosition where;        // Of the word "object".
    SourcePosition class_where;  // Of the class name.
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;
};

// "a, b, c": the reader's messages list names so.
std::string JoinWithCommas(const std::vector<std::string>& names);

// Objects nest at most this deep.
constexpr int kMaxFormNesting = 32;

// Parses a whole description. Throws Exception on the first fault.
FormObject ParseFormText(const std::string& resource, const std::string& text);
