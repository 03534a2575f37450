/*
 * Turns a form description into a tree of FormObject values by recursive descent, looking one
 * token ahead. ParseDocument parses the root object, and ParseObject calls itself for nested
 * objects and ParseProperty for their properties. Tokens are consumed through Take, which notes
 * their line so that ExpectLineEnd can enforce one item a line. The first mismatch throws with the
 * position of the token found, so a caller gets a complete tree or an exception.
 */
#include <string>

#include "FormLexer.h"
#include "FormText.h"

namespace {

class FormParser {
  public:
    FormParser(const std::string& resource, const std::string& text)
        : resource_(resource), lexer_(resource, text) {}

    // The root counts as depth 1. A second top-level object fails here, since after the root's
    // 'end' only the end of the text is accepted.
    FormObject ParseDocument() {
        FormObject root = ParseObject(1);
        if (lexer_.Peek().kind != FormToken::Kind::End) {
            Fail(lexer_.Peek(), "expected the end of the text after the last 'end'");
        }
        return root;
    }

  private:
    [[noreturn]] void Fail(const FormToken& found, const std::string& expected) {
        ThrowFormError(resource_, found.where, expected + ", found " + found.Describe());
    }

    // Consume tokens through this wrapper, not lexer_.Take() directly: otherwise last_line_ goes
    // stale and ExpectLineEnd compares against the wrong line.
    FormToken Take() {
        FormToken taken = lexer_.Take();
        last_line_ = taken.where.line;
        return taken;
    }

    // One item a line: an object's header, a property, an 'end'. No token
    // spans lines, so the last one taken tells where the item ended.
    void ExpectLineEnd(const std::string& after) {
        const FormToken& next = lexer_.Peek();
        if (next.kind != FormToken::Kind::End && next.where.line == last_line_) {
            Fail(next, "expected the end of the line after " + after);
        }
    }

    FormToken Expect(FormToken::Kind kind, const std::string& expected) {
        if (lexer_.Peek().kind != kind) {
            Fail(lexer_.Peek(), expected);
        }
        return Take();
    }

    void ExpectSymbol(char symbol, const std::string& expected) {
        if (!lexer_.Peek().IsSymbol(symbol)) {
            Fail(lexer_.Peek(), expected);
        }
        Take();
    }

    bool AtWord(const char* word) const {
        return lexer_.Peek().Is(FormToken::Kind::Identifier, word);
    }

    // Expects the word 'object' as the next token and returns with the matching 'end' consumed.
    // Properties come first, then children, and either group may be empty.
    FormObject ParseObject(int depth) {
        if (!AtWord("object")) {
            Fail(lexer_.Peek(), "expected 'object'");
        }
        FormObject object;
        object.where = Take().where;
        // Tested before going deeper, which bounds the recursion whatever the text holds. With a
        // limit of 32, an object at depth 32 is accepted and its child, called with 33, is refused
        // at its own 'object' word.
        if (depth > kMaxFormNesting) {
            ThrowFormError(resource_, object.where,
                           "objects nest more than " + std::to_string(kMaxFormNesting) + " deep");
        }
        object.name = Expect(FormToken::Kind::Identifier, "expected the object's name").text;
        ExpectSymbol(':', "expected ':' after the object's name");
        const FormToken class_name = Expect(FormToken::Kind::Identifier, "expected the class name");
        object.class_name = class_name.text;
        object.class_where = class_name.where;
        ExpectLineEnd("'object " + object.name + ": " + object.class_name + "'");

        // 'object' and 'end' reach the parser as ordinary identifiers, so they must be ruled out
        // here or they would be read as property names.
        while (lexer_.Peek().kind == FormToken::Kind::Identifier && !AtWord("object") &&
               !AtWord("end")) {
            object.properties.push_back(ParseProperty());
        }
        while (AtWord("object")) {
            object.children.push_back(ParseObject(depth + 1));
        }
        // A property written after a nested object also ends up here, because the property loop is
        // not entered again.
        if (!AtWord("end")) {
            Fail(lexer_.Peek(), "expected 'end' to close 'object " + object.name + "' of line " +
                                    std::to_string(object.where.line));
        }
        Take();
        ExpectLineEnd("'end'");
        return object;
    }

    // The caller has already seen an identifier, so the first Take needs no check. A dotted name
    // is joined into one string: the tokens Font, '.', Name give "Font.Name".
    FormProperty ParseProperty() {
        FormProperty property;
        const FormToken first = Take();
        property.where = first.where;
        property.name = first.text;
        while (lexer_.Peek().IsSymbol('.')) {
            Take();
            property.name +=
                "." + Expect(FormToken::Kind::Identifier, "expected a name after '.'").text;
        }
        ExpectSymbol('=', "expected '=' after the property name");
        property.value = ParseValue();
        ExpectLineEnd("the property '" + property.name + "' (one property a line)");
        return property;
    }

    FormValue ParseValue() {
        const FormToken token = Take();
        FormValue value;
        value.where = token.where;
        switch (token.kind) {
            case FormToken::Kind::Integer:
                value.kind = FormValue::Kind::Integer;
                value.integer = token.integer;
                return value;
            case FormToken::Kind::String:
                value.kind = FormValue::Kind::String;
                value.text = token.text;
                return value;
            case FormToken::Kind::Identifier:
                // Stops a missing value from swallowing the structure: for "Left =" followed by a
                // line with 'end', the word is reported as a bad value.
                if (token.text == "object" || token.text == "end") {
                    break;
                }
                value.kind = FormValue::Kind::Identifier;
                value.text = token.text;
                return value;
            case FormToken::Kind::Symbol:
                if (token.IsSymbol('[')) {
                    value.kind = FormValue::Kind::Set;
                    ParseSetMembers(value);
                    return value;
                }
                break;
            case FormToken::Kind::End:
                break;
        }
        Fail(token, "expected a value (a number, a 'string', an identifier or a [set])");
    }

    // Starts after the '[' and consumes the closing ']'. An empty set returns at once with no
    // members. After a comma another identifier is required, so "[a, ]" is refused. Members keep
    // their written order, repeats included.
    void ParseSetMembers(FormValue& set) {
        if (lexer_.Peek().IsSymbol(']')) {
            Take();
            return;
        }
        for (;;) {
            set.members.push_back(
                Expect(FormToken::Kind::Identifier, "expected an identifier in the set").text);
            if (lexer_.Peek().IsSymbol(']')) {
                Take();
                return;
            }
            ExpectSymbol(',', "expected ',' or ']' in the set");
        }
    }

    // A reference, not a copy: the caller's string must outlive the parser.
    const std::string& resource_;
    FormLexer lexer_;
    int last_line_ = 0;
};

}  // namespace

std::string FormValue::Describe() const {
    switch (kind) {
        case Kind::Integer:
            return "the number " + std::to_string(integer);
        case Kind::String:
            return "the string '" + text + "'";
        case Kind::Identifier:
            return "'" + text + "'";
        // Leaves the switch for the return below, which also covers an empty set: it reads "the
        // set []".
        case Kind::Set:
            break;
    }
    return "the set [" + JoinWithCommas(members) + "]";
}

FormObject ParseFormText(const std::string& resource, const std::string& text) {
    return FormParser(resource, text).ParseDocument();
}
