/*
 * Cuts a form description into tokens, always holding one ready so that the parser can look at it
 * before taking it. Scan skips blanks, chooses the token's kind by its first character and hands
 * numbers and strings to their own scanners. All of them read through At and move through Advance,
 * which keeps the line and column in step with the offset. Bad input ends in an Exception that
 * gives its position.
 */
#include "FormLexer.h"

#include <cstdio>
#include <limits>

#include "Exception.h"

namespace {

// ASCII by hand: the toolkit sets the locale from the environment, and in
// some locales std::isalpha takes high bytes for letters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || IsDigit(c); }

std::string DescribeCharacter(char c) {
    // char may be signed, and a byte such as 0xE9 would then be negative in the comparison and in
    // the hex output.
    const auto byte = static_cast<unsigned char>(c);
    // Only visible ASCII is shown as itself; a space is written as the byte 0x20.
    if (byte >= 0x21 && byte < 0x7f) {
        return std::string("'") + c + "'";
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return std::string("the byte ") + hex;
}

}  // namespace

// The fuzz check reads this wording back, so the prefix, the order and the punctuation have to
// stay as they are.
void ThrowFormError(const std::string& resource, SourcePosition where, const std::string& what) {
    throw Exception(resource + ", line " + std::to_string(where.line) + ", column " +
                    std::to_string(where.column) + ": " + what);
}

std::string JoinWithCommas(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

std::string FormToken::Describe() const {
    switch (kind) {
        case Kind::Identifier:
            return "'" + text + "'";
        case Kind::Integer:
            return "the number " + text;
        case Kind::String:
            return "the string '" + text + "'";
        case Kind::Symbol:
            return "'" + text + "'";
        case Kind::End:
            break;
    }
    return "the end of the text";
}

// Both strings are kept by reference and must outlive the lexer. The first token is scanned here,
// so the constructor itself can throw.
FormLexer::FormLexer(const std::string& resource, const std::string& text)
    : resource_(resource), text_(text) {
    current_ = Scan();
}

// Scans one token ahead, so a fault in the next token is thrown while this one is being taken.
FormToken FormLexer::Take() {
    FormToken taken = current_;
    current_ = Scan();
    return taken;
}

char FormLexer::At(std::size_t offset) const {
    // The zero past the end belongs to no token, so scanning loops stop there. A real zero byte in
    // the text looks the same, which is why the end itself is tested by offset.
    return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0';
}

// LF, CR LF and a lone CR each end a line.
void FormLexer::Advance() {
    // Must not be called at the end of the text, since it reads the current character.
    const char passed = text_[pos_];
    ++pos_;
    // In CR LF the CR only adds a column and the LF then ends the line, so the pair counts once.
    if (passed == '\n' || (passed == '\r' && At() != '\n')) {
        ++here_.line;
        here_.column = 1;
    } else {
        ++here_.column;
    }
}

FormToken FormLexer::Scan() {
    while (pos_ < text_.size() && (At() == ' ' || At() == '\t' || At() == '\r' || At() == '\n')) {
        Advance();
    }
    // Taken after the blanks, so that positions point at the token itself.
    const SourcePosition start = here_;
    FormToken token;
    token.where = start;
    if (pos_ >= text_.size()) {
        // A new token has the kind End, so asking again at the end keeps giving End.
        return token;
    }
    const char c = At();
    if (IsIdentifierStart(c)) {
        token.kind = FormToken::Kind::Identifier;
        while (IsIdentifierPart(At())) {
            token.text += At();
            Advance();
        }
        return token;
    }
    // A sign starts a number only when a digit follows directly; a lone - falls through to the
    // error at the bottom.
    if (IsDigit(c) || ((c == '-' || c == '+') && IsDigit(At(1)))) {
        return ScanNumber(start);
    }
    if (c == '\'') {
        return ScanString(start);
    }
    if (c == ':' || c == '=' || c == '.' || c == '[' || c == ']' || c == ',') {
        token.kind = FormToken::Kind::Symbol;
        token.text = c;
        Advance();
        return token;
    }
    ThrowFormError(resource_, start, "unexpected character " + DescribeCharacter(c));
}

FormToken FormLexer::ScanNumber(SourcePosition start) {
    FormToken token;
    token.kind = FormToken::Kind::Integer;
    token.where = start;
    bool negative = false;
    if (At() == '-' || At() == '+') {
        negative = At() == '-';
        token.text += At();
        Advance();
    }
    long long value = 0;
    bool fits = true;
    while (IsDigit(At())) {
        value = value * 10 + (At() - '0');
        // Lets 2147483648 through, one more than an int holds, because -2147483648 is valid.
        // Without the minus sign it is refused after the loop.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            fits = false;
            // Starting again from 0 keeps the product from overflowing however many digits follow,
            // while fits remembers the failure and the text collects them all for the message.
            value = 0;
        }
        token.text += At();
        Advance();
    }
    if (negative) {
        value = -value;
    }
    if (!fits || value > std::numeric_limits<int>::max() ||
        value < std::numeric_limits<int>::min()) {
        ThrowFormError(resource_, start, "the number " + token.text + " does not fit in 32 bits");
    }
    // Keeps 12abc from being read as a number followed by a name; the error points at the a.
    if (IsIdentifierStart(At())) {
        ThrowFormError(
            resource_, here_,
            "unexpected character " + DescribeCharacter(At()) + " after the number " + token.text);
    }
    token.integer = static_cast<int>(value);
    return token;
}

FormToken FormLexer::ScanString(SourcePosition start) {
    FormToken token;
    token.kind = FormToken::Kind::String;
    token.where = start;
    Advance();  // The opening quote.
    for (;;) {
        // Reports the opening quote, because where the closing one belongs cannot be known.
        if (pos_ >= text_.size() || At() == '\n' || At() == '\r') {
            ThrowFormError(resource_, start,
                           "unterminated string: it needs a closing ' on the same line");
        }
        if (At() == '\'') {
            // A quote followed by another is text, and any other quote closes the string. So
            // 'it''s' yields it's, and '' alone is the empty string.
            if (At(1) != '\'') {
                Advance();
                return token;
            }
            Advance();  // '' stands for one quote.
        } else if (static_cast<unsigned char>(At()) < 0x20 && At() != '\t') {
            // Points at the byte itself, not at the start of the string. Tabs and bytes from 0x80
            // up are kept as they are.
            ThrowFormError(resource_, here_,
                           "unexpected character " + DescribeCharacter(At()) + " in a string");
        }
        token.text += At();
        Advance();
    }
}
